#pragma once
// The one event of a reply to a POST, made a piece at a time: the event's fields and "data: ",
// each response's envelope around its answer's pieces (a batch's responses in one array), and
// the event's end. Compact JSON holds no line break, so the message is the event's one data line
// however it is cut. Made on one thread at a time.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "kuv/mcp/server.hpp"

namespace kuv::mcp {

class ReplyPieces {
  public:
    struct Response {
        std::string id;  // the request's id, as its JSON text
        RpcAnswer answer;
    };

    ReplyPieces(unsigned retry_ms, std::vector<Response> responses, bool batch);

    // How much is made before any is sent: the least its answers ask.
    std::size_t whole() const { return whole_; }
    // About how long it is: what its answers say of themselves.
    std::size_t expected() const { return expected_; }
    // Appends the next piece to `out`; true while more follow. Until streaming(), `out` is the
    // one text made so far (nothing of it was sent), and an answer that fails is replaced there by
    // what it is instead; after, an answer that fails is ended as its error, and the event goes
    // on to its end.
    bool next(std::string& out);
    // What was made goes out: what follows is appended to it.
    void streaming() { streamed_ = true; }

  private:
    std::expected<bool, RpcAnswer::Failure> step(std::string& out);
    // Closes the envelope of the response being written.
    void end_response(std::string& out);

    unsigned retry_ms_;
    std::vector<Response> responses_;
    bool batch_;
    std::size_t whole_;
    std::size_t expected_ = 0;
    bool streamed_ = false;
    bool begun_ = false;
    std::size_t at_ = 0;        // the response being written
    bool in_value_ = false;     // its envelope begun
    std::size_t value_at_ = 0;  // where its answer's JSON began in the text made so far
};

}  // namespace kuv::mcp
