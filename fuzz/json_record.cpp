// Request bodies through the JSON record reader, for records of every field kind the API reads
// (the first byte picks the record). A record the writer can write too must read back from what
// it wrote, to the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/records/blocks.hpp"
#include "kuv/api/records/boards.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/records/sharing.hpp"
#include "kuv/platform/json/record.hpp"

namespace {

using kuv::platform::Uuid;

// Every kind the reader converts, in one record.
struct AllKinds {
    std::string text;
    Uuid id;
    bool flag = false;
    std::int32_t small = 0;
    std::int64_t large = 0;
    std::uint64_t count = 0;
    double position = 0;
    float score = 0;
    std::optional<std::vector<std::optional<Uuid>>> ids;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("AllKinds", field("text", &AllKinds::text), field("id", &AllKinds::id),
                      field("flag", &AllKinds::flag), field("small", &AllKinds::small),
                      field("large", &AllKinds::large), field("count", &AllKinds::count),
                      field("position", &AllKinds::position), field("score", &AllKinds::score),
                      field("ids", &AllKinds::ids));
    }
};

// The kinds the writer writes as well (UUIDs leave the server as text).
struct Written {
    std::string text;
    bool flag = false;
    std::int32_t small = 0;
    std::int64_t large = 0;
    std::uint64_t count = 0;
    double position = 0;
    float score = 0;
    std::optional<std::vector<std::string>> list;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("Written", field("text", &Written::text), field("flag", &Written::flag),
                      field("small", &Written::small), field("large", &Written::large),
                      field("count", &Written::count), field("position", &Written::position),
                      field("score", &Written::score), field("list", &Written::list));
    }
};

template <class T>
std::optional<T> read(std::string_view body) {
    auto read = kuv::json::read_body<T>(body);
    if (!read) {
        (void)read.error().text();
        (void)kuv::json::read_document<T>(body);
        return std::nullopt;
    }
    return std::move(*read);
}

// An f32 read from a number beyond its range is infinite, and the writer writes that as null
// (meant so): such a value has no text to read back from.
bool finite(const Written& w) {
    return std::isfinite(w.score);
}
bool finite(const std::vector<Written>& list) {
    for (const auto& w : list)
        if (!finite(w)) return false;
    return true;
}
bool finite(const kuv::api::PutLinksBody&) {
    return true;
}

template <class T>
void round_trip(std::string_view body) {
    auto value = read<T>(body);
    if (!value || !finite(*value)) return;
    std::string written = kuv::json::write(*value);
    auto again = kuv::json::read_document<T>(written);
    if (!again || kuv::json::write(*again) != written) {
        std::fprintf(stderr, "json: %s does not read back%s%s\n", written.c_str(),
                     again ? "" : ": ", again ? "" : again.error().text().c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 8) {
        case 0:
            round_trip<Written>(body);
            break;
        case 1:
            round_trip<std::vector<Written>>(body);
            break;
        case 2:
            (void)read<AllKinds>(body);
            break;
        case 3:
            (void)read<kuv::api::CreateNoteBody>(body);
            break;
        case 4:
            (void)read<kuv::api::CreateBlockBody>(body);
            break;
        case 5:
            (void)read<kuv::api::PatchBlockBody>(body);
            break;
        case 6:
            (void)read<std::vector<kuv::api::ReorderItem>>(body);
            break;
        case 7:
            round_trip<kuv::api::PutLinksBody>(body);
            break;
    }
    return 0;
}
