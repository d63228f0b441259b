#pragma once
// The answer to a long list (the outline, a block's versions, its comments, the note titles): one
// JSON array made from rows read again a page at a time as it is written
// (kuv/api/ops/row_pages.hpp), sent whole up to about `kWholeAnswer` bytes, else streamed
// (kuv/api/streamed_answer.hpp), with the bytes json::write gives the vector of all its records. A
// record whose Base64 members are long goes out a slice at a time, over as many pieces as its text
// takes, so that what is made ahead of the reader stays within its bound however large one row is.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kuv/api/handler.hpp"
#include "kuv/api/held_answer.hpp"
#include "kuv/api/ops/row_pages.hpp"
#include "kuv/api/streamed_answer.hpp"
#include "kuv/platform/bytes.hpp"
#include "kuv/platform/json/writer.hpp"

namespace kuv::api {

// Bytes of a long member encoded at a time: a multiple of three, so that the slices' Base64 is
// the whole member's, and a slice's text is well within a piece.
inline constexpr std::size_t kBytesSlice = kPiece / 8 / 3 * 3;

// A record's text with its long Base64 members apart: text[0], bytes[0] as Base64, text[1], ...
struct RecordText {
    std::vector<std::string> text;  // one more than `bytes`
    std::vector<platform::Bytes> bytes;
};

// A Base64 member of a record: its name, and the row's bytes it is written from (none when the
// member is null).
struct BytesMember {
    std::string_view name;
    platform::Bytes* bytes;
};

// `text`, a record written with the members `names` empty, in the order it writes them, cut
// around each: each a "name":"" of the record's own (a quote inside a string value is escaped,
// so the first one found is the member).
RecordText cut_record(std::string text, const std::vector<std::string_view>& names,
                      std::vector<platform::Bytes> bytes);

// The text of `row`'s record (`to_record(row)`), its members longer than a slice taken out of
// the row and left to be written a slice at a time.
template <class Row, class ToRecord>
RecordText record_text(Row& row, ToRecord to_record, std::initializer_list<BytesMember> members) {
    std::vector<std::string_view> names;
    std::vector<platform::Bytes> bytes;
    for (const BytesMember& m : members) {
        if (!m.bytes || m.bytes->size() <= kBytesSlice) continue;
        names.push_back(m.name);
        bytes.push_back(std::move(*m.bytes));
        m.bytes->clear();  // written empty, cut out of the text below
    }
    std::string text = json::write(to_record(row));
    if (names.empty()) return {{std::move(text)}, {}};
    return cut_record(std::move(text), names, std::move(bytes));
}

// Appends Base64 of `bytes` from `at` until `out` has grown `room`; the new `at`.
std::size_t append_base64_slices(std::string& out, const platform::Bytes& bytes, std::size_t at,
                                 std::size_t room);

// The pieces of the array of `pages`' rows, each row's text made by `to_text(Row&)`.
template <class Row, class ToText>
class PagedPieces {
  public:
    PagedPieces(ops::RowPages<Row> pages, ToText to_text, std::shared_ptr<AnswerLoad> load)
        : pages_(std::move(pages)), to_text_(std::move(to_text)), load_(std::move(load)) {
        count();
    }

    ApiResult<bool> operator()(std::string& out) {
        const std::size_t begin = out.size();
        if (!started_) {
            started_ = true;
            out += '[';
        }
        while (out.size() - begin < kPiece) {
            if (part_ < record_.bytes.size()) {
                at_ = append_base64_slices(out, record_.bytes[part_], at_,
                                           kPiece - (out.size() - begin));
                if (at_ < record_.bytes[part_].size()) continue;
                platform::Bytes().swap(record_.bytes[part_]);
                out += record_.text[++part_];
                at_ = 0;
                continue;
            }
            if (next_ == pages_.size()) {
                out += ']';
                return false;
            }
            auto row = pages_.row(next_++);
            count();
            if (!row) return std::unexpected(row.error());
            if (!*row) continue;  // deleted since the listing
            if (written_++ > 0) out += ',';
            record_ = to_text_(**row);
            out += record_.text[0];
            part_ = 0;
            at_ = 0;
        }
        return true;
    }

  private:
    // What the pieces keep beside the text: the ids and the page of rows, whose long bytes the
    // record being written holds meanwhile.
    void count() { load_->unmade = pages_.bytes(); }

    ops::RowPages<Row> pages_;
    ToText to_text_;
    std::shared_ptr<AnswerLoad> load_;
    bool started_ = false;
    std::size_t next_ = 0, written_ = 0;
    RecordText record_;
    std::size_t part_ = 0, at_ = 0;
};

// Opens the list with `open(AnswerAdmission&)`, which gives
// ApiResult<std::optional<ops::RowPages<Row>>> (none when the admission refused it), and answers
// its array; a refusal waits or is busy as held_read says.
template <class Row, class Open, class ToText>
HandlerResult paged_answer(const AppState& state, const Caller& caller,
                           const http::Request& request, Open open, ToText to_text,
                           std::size_t least_bytes) {
    return held_read(state, caller.identity, request, open,
                     [&](ops::RowPages<Row> pages, std::shared_ptr<AnswerLoad> load) {
                         // Rows whose bytes alone make more than a whole answer are streamed
                         // from the first piece on, as a list of too many records is.
                         const std::size_t whole = pages.listed_bytes() > kWholeAnswer
                                                       ? kAhead
                                                       : whole_budget(pages.size(), least_bytes);
                         PagedPieces<Row, ToText> pieces(std::move(pages), to_text, load);
                         load->hold.resize(load->unmade);
                         return streamed_answer(state, std::move(pieces), whole, std::move(load));
                     });
}

}  // namespace kuv::api
