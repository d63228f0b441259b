/*
 * Splits a record's text at the slots of separately held fields, and writes such a field out slice
 * by slice. A caller resumes a field by passing the position append_part returned, until it
 * reaches part_size.
 */
#include "kuv/api/record_text.hpp"

#include <algorithm>
#include <cstring>

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/utf8.hpp"
#include "kuv/storage/storage_error.hpp"

namespace kuv::api {

// The result has one more text than parts, and text i comes before part i. Slots must be in rising
// order: with 10 characters and slots at 4 and 7, the texts cover 0 to 4, 4 to 7 and 7 to 10.
RecordText detail::cut_at_slots(std::string text, const std::vector<json::Slot>& slots,
                                std::vector<std::pair<std::size_t, RecordText::Part>>& taken) {
    RecordText out;
    std::size_t from = 0;
    for (const json::Slot& slot : slots) {
        out.text.push_back(text.substr(from, slot.at - from));
        auto part =
            std::ranges::find(taken, slot.field, &std::pair<std::size_t, RecordText::Part>::first);
        // Each slot needs its own entry in `taken`, because the part is moved out of it.
        out.parts.push_back(std::move(part->second));
        from = slot.at;
    }
    out.text.push_back(text.substr(from));
    return out;
}

// Counts source bytes, the unit of append_part's `at`, not the longer base64 or escaped output.
std::size_t part_size(const RecordText::Part& part) {
    return std::visit([](const auto& p) { return static_cast<std::size_t>(p.size()); }, part);
}

namespace {

void append_text(std::string& out, std::string_view text, ListForm form) {
    if (form == ListForm::json)
        json::append_string_part(out, text);
    else
        json::append_string_part_in_string(out, text);
}

}  // namespace

ApiResult<std::size_t> append_part(std::string& out, const RecordText::Part& part, std::size_t at,
                                   std::size_t room, ListForm form) {
    const std::size_t begin = out.size();
    if (const auto* bytes = std::get_if<platform::Bytes>(&part)) {
        // `room` is tested before a slice, not within it, so the output can exceed it by up to one
        // encoded slice.
        while (at < bytes->size() && out.size() - begin < room) {
            // Slices join into one valid base64 text only while kSliceBytes is a multiple of 3;
            // otherwise padding would land in the middle.
            const std::size_t n = std::min(kSliceBytes, bytes->size() - at);
            out += platform::base64_encode(platform::ByteView(*bytes).subspan(at, n));
            at += n;
        }
        return at;
    }
    if (const auto* file = std::get_if<platform::OpenFile>(&part)) {
        // A slice and the few bytes after it: enough to see where its last sequence ends, so that
        // it is cut as the whole text would be.
        std::string window;
        while (at < file->size() && out.size() - begin < room) {
            window.resize(std::min<std::uint64_t>(kSliceBytes + 4, file->size() - at));
            auto n = file->read_at(at, window);
            if (!n || *n < window.size())
                return std::unexpected(ApiError(storage::StorageError::blob_io(
                    n ? "a blob ended before its size" : std::strerror(n.error()))));
            const std::size_t cut = platform::utf8_prefix(window, kSliceBytes);
            append_text(out, std::string_view(window).substr(0, cut), form);
            // Advances by what was written, so bytes past the cut are read again with the next
            // window.
            at += cut;
        }
        return at;
    }
    const std::string_view text = std::get<std::string>(part);
    while (at < text.size() && out.size() - begin < room) {
        const std::string_view rest = text.substr(at);
        const std::size_t n = platform::utf8_prefix(rest, kSliceBytes);
        append_text(out, rest.substr(0, n), form);
        at += n;
    }
    return at;
}

}  // namespace kuv::api
