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

    ReplyPieces(unsigned retry_ms, std::vector<Response> responses, bool batch)
        : retry_ms_(retry_ms), responses_(std::move(responses)), batch_(batch) {}

    // Makes pieces into `out`, empty at first, until it holds at least `budget` bytes or the
    // event is complete; true while more follow. Nothing of it was sent, so an answer that fails
    // is replaced there by what it is instead.
    bool head(std::string& out, std::size_t budget);
    // The next piece once the head was sent: an answer that fails now is ended as its error,
    // and the event goes on to its end.
    bool next(std::string& out);

  private:
    std::expected<bool, RpcAnswer::Failure> step(std::string& out);
    // Closes the envelope of the response being written.
    void end_response(std::string& out);

    unsigned retry_ms_;
    std::vector<Response> responses_;
    bool batch_;
    bool begun_ = false;
    std::size_t at_ = 0;        // the response being written
    bool in_value_ = false;     // its envelope begun
    std::size_t value_at_ = 0;  // where its answer's JSON began in the head
};

}  // namespace kuv::mcp
