/*
 * Splits a record's JSON at its emptied members and encodes the missing bytes in slices, so that
 * `PagedPieces` can write text and Base64 in turn.
 */
#include "routes/paged_answer.hpp"

#include <algorithm>

#include "kuv/platform/encoding.hpp"

namespace kuv::api {

RecordText cut_record(std::string text, const std::vector<std::string_view>& names,
                      std::vector<platform::Bytes> bytes) {
    RecordText out;
    std::size_t from = 0;
    for (std::string_view name : names) {
        const std::string empty = "\"" + std::string(name) + "\":\"\"";
        const std::size_t at = text.find(empty, from);
        // For `{"id":1,"t":""}` and the name t, `at` is 8 and `open` is 13, giving `{"id":1,"t":"`
        // and `"}`.
        const std::size_t open = at + empty.size() - 1;  // at the closing quote
        out.text.push_back(text.substr(from, open - from));
        from = open;
    }
    out.text.push_back(text.substr(from));
    out.bytes = std::move(bytes);
    return out;
}

std::size_t append_base64_slices(std::string& out, const platform::Bytes& bytes, std::size_t at,
                                 std::size_t room) {
    const std::size_t begin = out.size();
    // Room is checked before a slice, so the last one may overrun it.
    while (at < bytes.size() && out.size() - begin < room) {
        const std::size_t n = std::min(kBytesSlice, bytes.size() - at);
        out += platform::base64_encode(platform::ByteView(bytes).subspan(at, n));
        at += n;
    }
    return at;
}

}  // namespace kuv::api
