#pragma once
// The one pump of answers whose text is made a piece at a time (every long list on both faces, the
// export, the MCP replies): no connection or transaction is held while it is written. The head is
// made first, up to `whole` bytes and as far as the caller's share has room for it; an answer
// complete by then is sent whole, with its length, and any other is streamed as the client takes
// it (chunked over HTTP/1.1), with the same bytes, each piece made on the blocking pool once what
// waits falls under `answer_ahead`. What the answer keeps is counted in its load
// (answer_load.hpp) until the connection is done with it; past the room kept for its text, text
// made ahead only grows where the share has room, and otherwise waits for the reader or the
// connection; an answer that was admitted no room (an MCP reply without a list: its tool has run)
// makes one piece at a time where nothing of it waits. A piece that waits for room its caller's
// other answers hold (room_wait) is asked again once its own text is taken and that wait is over.
// A deletion of the caller's device or identity ends a streamed answer before the deletion
// answers: a REST answer is cut short (never complete), an MCP reply ends its answers as their
// errors (its pieces do, once their pages fail).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/answer_load.hpp"
#include "kuv/api/api_error.hpp"
#include "kuv/api/state.hpp"
#include "kuv/http/response.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api {

inline constexpr std::size_t kAhead = platform::kDefaultLimits.answer_ahead;

// Appends the next piece of the text to `out` (the head the pump makes is one string, each piece
// appended to it); true while more pieces follow, false after the last. It runs on the blocking
// pool (it may read pages). A failure before anything was sent fails the answer; after, a REST
// answer ends there, short, so that no client takes it for a complete document.
using NextPiece = std::move_only_function<ApiResult<bool>(std::string& out)>;

// Which face answers, for how a streamed answer ends early. A REST answer is one document: cut
// short where it cannot go on (no last chunk), so that no client takes it for complete. An MCP
// reply is an event of answers whose failures are answers of their own: its pieces end what failed
// as that error and the event goes on to its end.
enum class AnswerFace { rest, mcp };

struct AnswerPieces {
    NextPiece next;
    AnswerFace face = AnswerFace::rest;
    // When given, called once the text made so far goes out as a stream: pieces whose failure is
    // an answer of their own (the MCP replies) replace what failed in the head before it, and end
    // it as that error after.
    std::move_only_function<void()> streaming;
    // When given, asked after each piece: the wait the next piece needs first (none when it needs
    // none), for room in its caller's share that its caller's other answers hold (a batch's call
    // whose list does not fit yet, kuv/api/held_answer.hpp's room_wait). The pump arranges it once
    // nothing of its own text waits for the connection, holding no thread, and asks for the piece
    // again once it resumes; an answer that must end asks at once.
    std::move_only_function<std::optional<http::RunAgain>()> room_wait;
    // The content type, and how much text is made before any is sent: an answer surely longer than
    // a whole answer is streamed from its first pieces on, rather than after a budget's worth of
    // text was made and held.
    std::string_view content_type = "application/json";
    std::size_t whole = kWholeAnswer;
    // About how long it is, when known: the head is given room for that much (up to `whole`)
    // at once, rather than copied at each doubling.
    std::size_t expected = 0;
    // A whole answer too goes as a stream of one piece (an event stream has no length).
    bool chunked = false;
};

// The answer, whole or streamed; a failure of the head is its error. `load` counts what it keeps.
ApiResult<http::Response> pump_answer(const AppState& state, AnswerPieces pieces,
                                      std::shared_ptr<AnswerLoad> load);

// The head of an answer of `count` records of at least `least_bytes` each whose rows take
// `listed_bytes`: a whole answer's budget, or kAhead when it surely cannot be whole.
inline std::size_t whole_budget(std::size_t count, std::size_t least_bytes,
                                std::size_t listed_bytes = 0) {
    return count < kWholeAnswer / least_bytes && listed_bytes <= kWholeAnswer ? kWholeAnswer
                                                                              : kAhead;
}

}  // namespace kuv::api
