#pragma once
// Runs the server's own connection code (protocol detection, HTTP/1.1, HTTP/2, WebSocket) over an
// in-process socket pair, with a small route table. One driver per fuzz target, built on first use
// and kept for the whole run; everything one input creates is gone when exchange() returns, so
// leak checks see only the connection's own faults.
#include <memory>
#include <string>
#include <string_view>

namespace kuv::fuzz {

class ConnectionDriver {
  public:
    ConnectionDriver();
    ~ConnectionDriver();
    ConnectionDriver(const ConnectionDriver&) = delete;
    ConnectionDriver& operator=(const ConnectionDriver&) = delete;

    // Opens a connection, sends `handshake` and waits for the end of the server's answer head
    // (when `handshake` is not empty), then sends `input`, ends the sending side and reads until
    // the server closes. Gives what the server sent. Aborts when the connection is still open a
    // few seconds after its peer has gone: such a connection would live forever.
    std::string exchange(std::string_view handshake, std::string_view input);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The driver every connection target shares.
ConnectionDriver& connection_driver();

}  // namespace kuv::fuzz
