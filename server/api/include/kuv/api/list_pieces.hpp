#pragma once
// The pieces of a long list's text, in the form of the face that answers (record_text.hpp): its
// rows taken from its pages (`Pages`: kuv/api/ops/row_pages.hpp's RowPages, which the operations
// open; taken as a parameter so that this header needs nothing of them) one at a time as each
// piece is made, each
// made into its record's text by the list's `to_text(row, at)` (none: left out, as a note moved to
// another board since), its long members a slice at a time. A piece ends once it has grown by
// `answer_piece` bytes, so that no piece is more than kPieceMost. The text joined is the list
// written at once: the JSON array json::write gives the vector of its records, or the JSON string
// of that array indented (json::append_indented_string). Once the last row is made into text, the
// rows' reservation leaves the answer's load (answer_load.hpp). One range of the rows at a time
// (the export writes one board's notes after another); not shared across threads.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kuv/api/answer_load.hpp"
#include "kuv/api/api_error.hpp"
#include "kuv/api/record_text.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api {

inline constexpr std::size_t kPiece = platform::kDefaultLimits.answer_piece;

template <class Pages, class ToText>
class ListPieces {
  public:
    ListPieces(Pages pages, ToText to_text, ListForm form, std::shared_ptr<AnswerLoad> load)
        : pages_(std::move(pages)),
          to_text_(std::move(to_text)),
          form_(form),
          load_(std::move(load)),
          end_(pages_.size()) {}
    ListPieces(ListPieces&&) = default;
    ListPieces& operator=(ListPieces&&) = default;
    // A list dropped before its end (its page failed, its reader went) gives its rows back: the
    // answer may go on without it (a batch's next call).
    ~ListPieces() {
        if (load_) load_->rows_done(pages_.reserved());
    }

    std::size_t size() const { return pages_.size(); }

    // The array of rows [begin, end) next, from the row after the last one written.
    void range(std::size_t begin, std::size_t end) {
        next_ = begin;
        end_ = end;
        started_ = false;
        written_ = 0;
    }

    // Appends the next piece; true while more of the range follows, false once its array is
    // closed.
    ApiResult<bool> operator()(std::string& out) {
        const std::size_t begin = out.size();
        if (!started_) {
            started_ = true;
            out += form_ == ListForm::json ? "[" : "\"";
        }
        while (out.size() - begin < kPiece) {
            if (part_ < record_.parts.size()) {
                const auto& part = record_.parts[part_];
                auto at = append_part(out, part, at_, kPiece - (out.size() - begin), form_);
                if (!at) return std::unexpected(at.error());
                at_ = *at;
                if (at_ < part_size(part)) continue;
                record_.parts[part_] = {};
                out += record_.text[++part_];
                at_ = 0;
                continue;
            }
            if (next_ == end_) {
                close(out);
                return false;
            }
            const std::size_t at = next_++;
            auto row = pages_.row(at);
            if (load_)
                if (const std::size_t back = pages_.give_back()) load_->rows_done(back);
            if (!row) return std::unexpected(row.error());
            if (!*row) continue;  // deleted since the listing, or no longer readable
            auto made = make(**row, at);
            if (!made) return std::unexpected(made.error());
            if (!*made) continue;
            record_ = std::move(**made);
            if (form_ == ListForm::json) {
                if (written_ > 0) out += ',';
            } else {
                out += written_ == 0 ? '[' : ',';
                json::append_indented_line_in_string(out, 1);
            }
            ++written_;
            out += record_.text[0];
            part_ = 0;
            at_ = 0;
        }
        return true;
    }

  private:
    template <class Row>
    ApiResult<std::optional<RecordText>> make(Row& row, std::size_t at) {
        auto made = to_text_(row, at);
        if constexpr (requires { made.error(); })
            return made;
        else
            return std::optional<RecordText>(std::move(made));
    }

    void close(std::string& out) {
        if (form_ == ListForm::json) {
            out += ']';
        } else {
            if (written_ == 0) {
                out += "[]";
            } else {
                json::append_indented_line_in_string(out, 0);
                out += ']';
            }
            out += '"';
        }
        record_ = {};
        if (end_ == pages_.size() && load_) {
            load_->rows_done(pages_.reserved());
            load_.reset();
        }
    }

    Pages pages_;
    ToText to_text_;
    ListForm form_;
    std::shared_ptr<AnswerLoad> load_;
    std::size_t next_ = 0, end_ = 0, written_ = 0;
    bool started_ = false;
    RecordText record_;
    std::size_t part_ = 0, at_ = 0;
};

}  // namespace kuv::api
