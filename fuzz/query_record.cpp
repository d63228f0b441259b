// URL query texts through the query reader and the form decoder (the first byte picks the
// record). Decoded keys and values must be UTF-8, and what reads must read again from its own
// encoding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/api/records/notes.hpp"
#include "kuv/api/records/tags.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/json/record.hpp"
#include "kuv/platform/utf8.hpp"

namespace {

using kuv::platform::Uuid;

// The optional members are written back by check_kinds only when they hold a value; text is always
// written.
struct QueryKinds {
    std::string text;
    std::optional<Uuid> id;
    std::optional<std::int32_t> small;
    std::optional<std::int64_t> large;
    std::optional<std::uint64_t> count;

    // These names are the keys check_kinds spells out by hand, so a rename must be made in both
    // places.
    static constexpr auto describe() {
        using namespace kuv::json;
        return record("QueryKinds", field("text", &QueryKinds::text), field("id", &QueryKinds::id),
                      field("small", &QueryKinds::small), field("large", &QueryKinds::large),
                      field("count", &QueryKinds::count));
    }
};

[[noreturn]] void fail(const char* what, std::string_view text) {
    // The view need not end in a NUL, so its length is passed along, as the int that "%.*s" takes.
    std::fprintf(stderr, "query: %s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

// Every byte percent-encoded: the form decoder must give the text back unchanged.
std::string encode(std::string_view text) {
    std::string out;
    // Unsigned, because a negative char would index kHex out of bounds. An "&" (0x26) becomes
    // "%26" and so cannot split the query.
    for (unsigned char c : text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

void check_kinds(std::string_view query) {
    auto read = kuv::json::read_query<QueryKinds>(query);
    // Refusing a query is a valid outcome; only accepted ones have to survive the second read.
    if (!read) return;
    std::string again = "text=" + encode(read->text);
    if (read->id) again += "&id=" + read->id->to_string();
    if (read->small) again += "&small=" + std::to_string(*read->small);
    if (read->large) again += "&large=" + std::to_string(*read->large);
    if (read->count) again += "&count=" + std::to_string(*read->count);
    auto second = kuv::json::read_query<QueryKinds>(again);
    if (!second) fail("does not read back", again);
    // Compares values, not query texts, since the spelling may change: "text=a&small=7" comes back
    // as "text=%61&small=7".
    if (second->text != read->text || second->id != read->id || second->small != read->small ||
        second->large != read->large || second->count != read->count)
        fail("reads back differently", again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no record to pick, and size - 1 below would wrap around.
    if (size == 0) return 0;
    std::string_view query(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Runs for every non-empty input, whichever record is picked, and also covers keys that no
    // record names.
    for (const auto& [key, value] : kuv::json::detail::decode_form(query)) {
        if (!kuv::platform::is_valid_utf8(key) || !kuv::platform::is_valid_utf8(value))
            fail("decoded text is not UTF-8", query);
    }
    // The remainder is 0 to 3, so each byte value lands on a case: 5 picks case 1.
    switch (data[0] % 4) {
        case 0:
            check_kinds(query);
            break;
        // From here on the results are dropped: these records are only read, with no second pass
        // as in check_kinds.
        case 1:
            (void)kuv::json::read_query<kuv::api::NotesQuery>(query);
            break;
        case 2:
            (void)kuv::json::read_query<kuv::api::ListJournalQuery>(query);
            break;
        case 3:
            (void)kuv::json::read_query<kuv::api::RelatedQuery>(query);
            break;
    }
    return 0;
}
