#pragma once
// The one event of a reply to a POST, made a piece at a time: the event's fields and "data: ",
// each response's envelope around its answer's pieces (a batch's responses in one array), and
// the event's end. Compact JSON holds no line break, so the message is the event's one data line
// however it is cut. A batch's answers are made one after another as the reply gets to each
// (`MakeAnswer`), so that what one keeps for its reader is taken once the answers before it were
// written: each is made as it would be alone. Made on one thread at a time.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kuv/http/response.hpp"
#include "kuv/mcp/server.hpp"

namespace kuv::mcp {

class ReplyPieces {
  public:
    struct Response {
        std::string id;  // the request's id, as its JSON text
        RpcAnswer answer;
    };
    // The answer to the request at `at`, or the wait it needs first (its list does not fit its
    // caller's share yet): it is asked again once the wait resumes. `streamed` is true once some
    // of the reply went out.
    using Made = std::variant<RpcAnswer, http::RunAgain>;
    using MakeAnswer = std::move_only_function<Made(std::size_t at, bool streamed)>;

    // Of answers made already.
    ReplyPieces(unsigned retry_ms, std::vector<Response> responses, bool batch);
    // Of a batch's answers, made by `make` as the reply gets to each; `ids` are its requests'.
    ReplyPieces(unsigned retry_ms, std::vector<std::string> ids, MakeAnswer make);

    // How much is made before any is sent: the least its answers ask.
    std::size_t whole() const { return whole_; }
    // About how long it is: what its answers say of themselves.
    std::size_t expected() const { return expected_; }
    // Appends the next piece to `out`; true while more follow. Until streaming(), `out` is the
    // one text made so far (nothing of it was sent), and an answer that fails is replaced there by
    // what it is instead; after, an answer that fails is ended as its error, and the event goes
    // on to its end. A piece that stops at an answer that waits leaves its wait in room_wait().
    bool next(std::string& out);
    // What was made goes out: what follows is appended to it.
    void streaming() { streamed_ = true; }
    // The wait the next answer needs before it is made, once; none when it needs none.
    std::optional<http::RunAgain> room_wait();

  private:
    std::expected<bool, RpcAnswer::Failure> step(std::string& out);
    // Closes the envelope of the response being written.
    void end_response(std::string& out);

    unsigned retry_ms_;
    std::vector<std::string> ids_;
    MakeAnswer make_;
    bool batch_;
    std::size_t whole_;
    std::size_t expected_ = 0;
    bool streamed_ = false;
    bool begun_ = false;
    std::size_t at_ = 0;               // the response being written
    std::optional<RpcAnswer> answer_;  // its answer, once made
    std::optional<http::RunAgain> wait_;
    std::size_t value_at_ = 0;  // where its answer's JSON began in the text made so far
};

}  // namespace kuv::mcp
