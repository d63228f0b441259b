#pragma once
// The route table the wire tests serve, the same for HTTP/1.1 and HTTP/2.
#include <condition_variable>
#include <mutex>

#include "kuv/http/router.hpp"

namespace kuv::http::test {

// Lets a test hold a streamed body between two events, to see the first arrive on its own.
class Gate {
  public:
    void release();
    // False when nobody released it within a generous bound (a failed test must not hang).
    bool wait();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// GET /hello; POST|PUT /echo ("len=N"); POST /echo-body; GET /things/:id (UUID); GET /throw;
// GET /sse (event 1, waits for `gate`, event 2); GET /sse-now (three events at once); GET /cookie;
// WebSocket /ws (query "token=good", echoes, "close-me" gets "bye" and a close); mount /mcp;
// fallback: an HTML page.
Router test_routes(Gate& gate);

}  // namespace kuv::http::test
