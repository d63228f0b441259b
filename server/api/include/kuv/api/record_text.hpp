#pragma once
// The text of one record of a long list, in the form of the face that answers (ListForm), with its
// long members apart: a member longer than kInlineBytes is taken out of the row or the record,
// its place left as a slot of the record's text, and its value written a slice at a time as the
// answer is, so that what is made ahead of a reader stays within its bound however long one row is,
// and no text of a whole long member is ever held. The text joined is exactly the record written at
// once: Base64 of a multiple of three bytes at a time, and strings cut where platform::utf8_prefix
// cuts them. Every piece of text added at a time is under kPieceMost - answer_piece bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/platform/bytes.hpp"
#include "kuv/platform/file_read.hpp"
#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/json/record.hpp"
#include "kuv/platform/json/slots.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api {

// How a face writes a list: the REST answer is its compact JSON array; an MCP tool's text is the
// JSON string of the array indented, each record as its generic JSON value (members by name).
enum class ListForm { json, indented };

// Members up to this many bytes stay in the record's text: each escapes to at most seven times its
// bytes, so a record of a few of them stays well under a piece.
inline constexpr std::size_t kInlineBytes = 1024;
// Bytes of a long member written at a time: a multiple of three, so that the slices' Base64 is the
// whole member's, and a slice's text (at most seven bytes of text a byte) well under a piece.
inline constexpr std::size_t kSliceBytes = platform::kDefaultLimits.answer_piece / 8 / 3 * 3;

// A record's text around its long members: text[0], parts[0], text[1], ..., one text more than
// parts. A part is bytes written as Base64, or a string's text written as a JSON string: held, or
// read from a file held open a slice at a time.
struct RecordText {
    using Part = std::variant<platform::Bytes, std::string, platform::OpenFile>;
    std::vector<std::string> text;
    std::vector<Part> parts;
};

// A member of R whose value is a string that its description marks `.long_member()`.
template <class R, auto Member>
concept LongTextOf = json::LongMemberOf<R, Member> &&
    !json::is_vector_v<typename std::tuple_element_t<json::field_index<R, Member>(),
                                                     decltype(R::describe().fields)>::member_type>;

namespace detail {
// `text` cut at `slots`, the slots the writer left in it, in its order; each slot's part is the one
// taken for its field.
RecordText cut_at_slots(std::string text, const std::vector<json::Slot>& slots,
                        std::vector<std::pair<std::size_t, RecordText::Part>>& taken);
}  // namespace detail

// The text of one record of a long list and its long members (describe.hpp's `.long_member()`),
// gathered before the text is written, one record at a time:
//
//     LongMembers<BlockDto> long_members(form);
//     long_members.base64<&BlockDto::content>(block.content);  // the row's, before the record
//     return std::move(long_members).text(to_block_dto(block));
//
// A long member given here, and any long string member of the record longer than kInlineBytes,
// is written as a slot of the record's text (kuv/platform/json/slots.hpp): where it is comes from
// the writer, so no text is looked for. Only a long member of R can be given: any other member is
// a compile-time error.
template <json::Record R>
class LongMembers {
  public:
    explicit LongMembers(ListForm form) : form_(form) {}

    // Takes a long `bytes` out of the row the record is made from, leaving it empty (the record
    // then holds "" for it): member `Member` is written as its Base64. Short bytes stay in the row.
    template <auto Member>
    requires LongTextOf<R, Member>
    void base64(platform::Bytes& bytes) {
        constexpr std::size_t field = json::field_index<R, Member>();
        given_ |= std::uint64_t{1} << field;
        if (bytes.size() <= kInlineBytes) return;
        taken_.emplace_back(field, std::move(bytes));
        bytes.clear();
    }
    // Member `Member` is the text of `file`.
    template <auto Member>
    requires LongTextOf<R, Member>
    void file(platform::OpenFile file) {
        constexpr std::size_t field = json::field_index<R, Member>();
        given_ |= std::uint64_t{1} << field;
        taken_.emplace_back(field, std::move(file));
    }

    // The record's long strings are moved out of it.
    RecordText text(R&& record) && {
        [[maybe_unused]] static constexpr auto description = R::describe();
        json::for_each_long_field<R>([&](auto field) {
            auto& member = record.*std::get<field>(description.fields).member;
            using M = std::remove_cvref_t<decltype(member)>;
            if constexpr (std::is_same_v<M, std::string>)
                take_string(field, member);
            else if constexpr (std::is_same_v<M, std::optional<std::string>>)
                if (member) take_string(field, *member);
        });
        std::string text;
        if (taken_.empty()) {
            // Most records: nothing taken, so the writer that leaves no slots, which is faster.
            if (form_ == ListForm::json)
                json::append(text, record);
            else
                json::append_indented_in_string(text, record, 1);
            RecordText whole;
            whole.text.push_back(std::move(text));
            return whole;
        }
        json::Slots<R> slots;
        json::for_each_long_field<R>([&](auto field) {
            if (taken(field)) slots.template want<field>();
        });
        if (form_ == ListForm::json)
            json::append(text, record, slots);
        else
            json::append_indented_in_string(text, record, 1, slots);
        return detail::cut_at_slots(std::move(text), slots.left(), taken_);
    }

  private:
    // A long string of the record itself, unless the member was given above.
    void take_string(std::size_t field, std::string& text) {
        if ((given_ >> field & 1) != 0 || text.size() <= kInlineBytes) return;
        taken_.emplace_back(field, std::move(text));
        text.clear();
    }
    bool taken(std::size_t field) const {
        return std::ranges::any_of(taken_, [&](const auto& t) { return t.first == field; });
    }

    ListForm form_;
    std::uint64_t given_ = 0;  // a bit per field given above
    std::vector<std::pair<std::size_t, RecordText::Part>> taken_;
};

// A record's compact text before and after the slot of its long member `Member`, whose value is
// written apart (the export's arrays: the elements' own pieces write the brackets).
template <json::Record R, auto Member>
std::pair<std::string, std::string> text_around(const R& record) {
    static_assert(json::LongMemberOf<R, Member>, "only a long member of the record has a slot");
    json::Slots<R> slots;
    slots.template want<json::field_index<R, Member>()>();
    std::string text;
    json::append(text, record, slots);
    const std::size_t at = slots.left().front().at;
    return {text.substr(0, at), text.substr(at)};
}

// Appends slices of `part` from `at` until `out` has grown by `room` (or the part ends), in `form`;
// the new `at`. Fails only where a file cannot be read.
ApiResult<std::size_t> append_part(std::string& out, const RecordText::Part& part, std::size_t at,
                                   std::size_t room, ListForm form);
// The bytes of a part.
std::size_t part_size(const RecordText::Part& part);

}  // namespace kuv::api
