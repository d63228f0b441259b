// GET "/export": the caller's data as one JSON document (ops/export.hpp), written a note at a time
// as the client takes it, with the bytes json::write gives the whole document.
#include <string>
#include <utility>

#include "kuv/api/handler.hpp"
#include "kuv/api/ops/export.hpp"
#include "routes/handlers.hpp"
#include "routes/streamed_answer.hpp"

namespace kuv::api {
namespace {

// Fewer bytes than any note of the document takes: its id, two times and the members always
// present.
constexpr std::size_t kLeastNoteBytes = 120;

// A record's text cut around its array member `at` (found by `find`), which is written empty:
// the text up to and with the "[", and from the "]" on.
template <class Find>
std::pair<std::string, std::string> split_at_array(std::string text, Find find) {
    const std::size_t at = find(text);
    return {text.substr(0, at + 1), text.substr(at + 1)};
}

// The document's pieces: its head up to the boards, then per board its head and one note per
// piece, each board's end, and the document's end.
class ExportPieces {
  public:
    ExportPieces(ops::ExportListing l, std::shared_ptr<AnswerLoad> load)
        : listing_(std::move(l)), load_(std::move(load)) {}

    ApiResult<bool> operator()(std::string& out) {
        if (!started_) {
            started_ = true;
            // "boards" is the document's first member, ahead of any text of the caller's.
            auto [head, tail] = split_at_array(json::write(listing_.document()),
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
        load_->unmade = listing_.bytes();  // a page's ids are given back once it is read
        ++note_;
        if (!*note) return true;  // deleted since the listing
        if (written_ > 0) out += ',';
        out += json::write(**note);
        ++written_;
        return true;
    }

  private:
    ApiResult<bool> next_board(std::string& out) {
        if (board_ == listing_.board_count()) {
            out += tail_;
            return false;
        }
        // "notes" is a board's last member, after its name.
        auto [head, tail] = split_at_array(json::write(listing_.board(board_)),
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
            load->unmade = listing.bytes();
            load->hold.resize(load->unmade);
            const std::size_t whole = whole_budget(listing.size(), kLeastNoteBytes);
            ExportPieces pieces(std::move(listing), load);
            return streamed_answer(state, std::move(pieces), whole, std::move(load));
        });
}

}  // namespace kuv::api
