#pragma once
// The route table the wire tests serve, the same for HTTP/1.1 and HTTP/2.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kuv/http/router.hpp"

namespace kuv::http::test {

// Lets a test hold a streamed body between two events, to see the first arrive on its own.
// Copies share one gate, so a producer thread may outlive the test that made it.
class Gate {
  public:
    void release();
    // False when nobody released it within a generous bound (a failed test must not hang).
    bool wait();

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Hooks {
    Gate sse;        // holds the second event of GET /sse
    Gate peer_gone;  // released when the /ws-flood session saw its peer go
    Gate slow;       // holds the answer of GET /slow
    // Counts the handlers of GET /slow that started.
    std::shared_ptr<std::atomic<int>> slow_started = std::make_shared<std::atomic<int>>(0);
    // Counts the answers of GET /counted.
    std::shared_ptr<std::atomic<int>> counted = std::make_shared<std::atomic<int>>(0);
};

// GET /hello; POST|PUT /echo ("len=N"); POST /echo-body; GET /things/:id (UUID); GET /no-content;
// GET /throw; GET /slow (answers "slow" once hooks.slow opens; counted in hooks.slow_started); GET
// /big (8 MiB of "b"); GET /sse (event 1, waits for hooks.sse, event 2); GET /sse-now (three events
// at once); GET /counted (never blocks: 10 KiB of "c", counted in hooks.counted); GET /file?path=P
// (the file at P as its body; with "&cut=N" the file is cut to N bytes once it has been looked at);
// GET /cookie; WebSocket /ws (query "token=good", echoes, "close-me" gets "bye" and a close);
// WebSocket /ws-events (pushes three events while it watches for the close); WebSocket /ws-flood
// (sends until the peer is gone); mount /mcp; fallback: an HTML page.
Router test_routes(Hooks& hooks);

}  // namespace kuv::http::test
