#pragma once
// The text of one record of a long list, in the form of the face that answers (ListForm), with its
// long members apart: a member longer than kInlineBytes is taken out of the row or the record,
// written empty, cut out of the record's text there, and written a slice at a time as the answer
// is, so that what is made ahead of a reader stays within its bound however long one row is, and
// no text of a whole long member is ever held. The text joined is exactly the record written at
// once: Base64 of a multiple of three bytes at a time, and strings cut where platform::utf8_prefix
// cuts them. Every piece of text added at a time is under kPieceMost - answer_piece bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/platform/bytes.hpp"
#include "kuv/platform/file_read.hpp"
#include "kuv/platform/json/record.hpp"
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

// Gathers a record's long members before its text is written (one record at a time):
//
//     RecordCut cut(form);
//     cut.base64("content", block.content);      // the row's bytes, before the record is made
//     BlockDto dto = to_block_dto(block);
//     return std::move(cut).text(dto);
class RecordCut {
  public:
    explicit RecordCut(ListForm form) : form_(form) {}

    // Takes a long `bytes` out of the row the record is made from, leaving it empty (the record
    // then writes "" for it): the member `name` is written as its Base64.
    void base64(std::string_view name, platform::Bytes& bytes);
    // Takes a long string member of the record out, leaving it "".
    void string(std::string_view name, std::string& text);
    // The string member `name`, written "" in the record, is the text of `file`.
    void file(std::string_view name, platform::OpenFile file);

    template <class Record>
    RecordText text(const Record& record) && {
        std::string text;
        if (form_ == ListForm::json)
            json::append(text, record);
        else
            json::append_indented_in_string(text, record, 1);
        return std::move(*this).cut(std::move(text));
    }

  private:
    RecordText cut(std::string text) &&;

    ListForm form_;
    std::vector<std::pair<std::string_view, RecordText::Part>> taken_;
};

// Appends slices of `part` from `at` until `out` has grown by `room` (or the part ends), in `form`;
// the new `at`. Fails only where a file cannot be read.
ApiResult<std::size_t> append_part(std::string& out, const RecordText::Part& part, std::size_t at,
                                   std::size_t room, ListForm form);
// The bytes of a part.
std::size_t part_size(const RecordText::Part& part);

}  // namespace kuv::api
