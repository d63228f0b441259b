// GET "/export": the caller's data as one JSON document (ops/export.hpp), written a note at a time
// as the client takes it, with the bytes json::write gives the whole document.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kuv/api/handler.hpp"
#include "kuv/api/ops/export.hpp"
#include "kuv/api/streamed_answer.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/platform/utf8.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {
namespace {

// Fewer bytes than any note of the document takes: its id, two times and the members always
// present.
constexpr std::size_t kLeastNoteBytes = 120;

// A record's text cut inside its member at `find`'s position, which is written empty: the text up
// to and with its opening "[" or quote, and from the closing one on.
template <class Find>
std::pair<std::string, std::string> split_at_empty(std::string text, Find find) {
    const std::size_t at = find(text);
    return {text.substr(0, at + 1), text.substr(at + 1)};
}

// A long content is escaped this much at a time: at six bytes of text a byte at most, a slice's
// text stays well within a piece.
constexpr std::size_t kContentSlice = kPiece / 8;

// The document's pieces: its head up to the boards, then per board its head and one note per
// piece, each board's end, and the document's end. A note whose content is longer than a slice
// goes out a slice at a time, over as many pieces as its text takes, so that what is made ahead
// of the reader stays within its bound however long one note is; its content waits beside the
// rows meanwhile, counted in `load`.
class ExportPieces {
  public:
    ExportPieces(ops::ExportListing l, std::shared_ptr<AnswerLoad> load)
        : listing_(std::move(l)), load_(std::move(load)) {
        count();
    }

    ApiResult<bool> operator()(std::string& out) {
        if (in_content_) return more_content(out);
        if (!started_) {
            started_ = true;
            // "boards" is the document's first member, ahead of any text of the caller's.
            auto [head, tail] = split_at_empty(json::write(listing_.document()),
                                               [](const std::string& t) { return t.find("[]"); });
            out += head;
            tail_ = std::move(tail);
            return next_board(out);
        }
        if (note_ == listing_.note_count(board_)) {
            out += board_tail_;
            ++board_;
            return next_board(out);
        }
        auto note = listing_.note(board_, note_);
        if (!note) return std::unexpected(note.error());
        count();  // a page's ids are given back once it is read
        ++note_;
        if (!*note) return true;  // deleted since the listing
        if (written_ > 0) out += ',';
        ++written_;
        if ((*note)->content.size() <= kContentSlice) {
            out += json::write(**note);
            return true;
        }
        content_ = std::move((*note)->content);
        (*note)->content.clear();
        // "content" is a note's first member.
        auto [head, tail] = split_at_empty(json::write(**note),
                                           [](const std::string& t) { return t.find("\"\""); });
        out += head;
        note_tail_ = std::move(tail);
        content_at_ = 0;
        in_content_ = true;
        count();
        return more_content(out);
    }

  private:
    // What the pieces keep beside the text: the listing, and the content of the note being
    // written.
    void count() { load_->unmade = listing_.bytes() + content_.capacity(); }

    ApiResult<bool> more_content(std::string& out) {
        const std::size_t begin = out.size();
        while (content_at_ < content_.size() && out.size() - begin < kPiece) {
            std::string_view rest = std::string_view(content_).substr(content_at_);
            const std::size_t n = platform::utf8_prefix(rest, kContentSlice);
            json::append_string_part(out, rest.substr(0, n));
            content_at_ += n;
        }
        if (content_at_ < content_.size()) return true;
        out += note_tail_;
        std::string().swap(content_);
        note_tail_.clear();
        in_content_ = false;
        count();
        return true;
    }

    ApiResult<bool> next_board(std::string& out) {
        if (board_ == listing_.board_count()) {
            out += tail_;
            return false;
        }
        // "notes" is a board's last member, after its name.
        auto [head, tail] = split_at_empty(json::write(listing_.board(board_)),
                                           [](const std::string& t) { return t.rfind("[]"); });
        if (board_ > 0) out += ',';
        out += head;
        board_tail_ = std::move(tail);
        note_ = 0;
        written_ = 0;
        return true;
    }

    ops::ExportListing listing_;
    std::shared_ptr<AnswerLoad> load_;
    bool started_ = false;
    std::string tail_, board_tail_;
    bool in_content_ = false;
    std::string content_, note_tail_;
    std::size_t content_at_ = 0;
    std::size_t board_ = 0, note_ = 0, written_ = 0;
};

}  // namespace

HandlerResult export_data(const AppState& state, const Caller& caller, http::Request& req) {
    return held_read(
        state, caller.identity, req,
        [&](AnswerAdmission& admission) {
            return ops::ExportListing::open(state, caller, admission);
        },
        [&](ops::ExportListing listing, std::shared_ptr<AnswerLoad> load) {
            const std::size_t whole = whole_budget(listing.size(), kLeastNoteBytes);
            ExportPieces pieces(std::move(listing), load);
            load->hold.resize(load->unmade);
            return streamed_answer(state, std::move(pieces), whole, std::move(load));
        });
}

}  // namespace kuv::api
