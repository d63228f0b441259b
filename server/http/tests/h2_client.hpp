#pragma once
// A small HTTP/2 client over nghttp2 for the tests that need more than curl gives: streams left
// open, bodies that stop short, headers larger than a client would normally send, and a look at
// how much the server's flow control lets through. Blocking, one thread, loopback only; every
// wait is bounded.
#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace kuv::http::test {

class H2Client {
  public:
    struct Reply {
        int status = 0;
        std::string body;
        bool closed = false;      // the stream has ended, by either side
        std::uint32_t reset = 0;  // its error code when it was reset
    };
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // `initial_window` is the window of each stream the client opens to the server's answers.
    // With `manual_windows` a stream's window comes back only by grant() (the connection's own
    // window is made too large to matter), as for a peer that takes answers at its own pace.
    // With `receive_buffer`, the system holds no more than about that much of what the server
    // sends ahead of the client's reads.
    explicit H2Client(const boost::asio::ip::tcp::endpoint& endpoint,
                      std::uint32_t initial_window = NGHTTP2_INITIAL_WINDOW_SIZE,
                      bool manual_windows = false, int receive_buffer = 0);
    ~H2Client();
    H2Client(const H2Client&) = delete;
    H2Client& operator=(const H2Client&) = delete;

    // Opens a stream. Its body is sent as the server's flow control allows; with `end` false the
    // stream stays open after it.
    std::int32_t request(const std::string& method, const std::string& path, Fields fields = {},
                         std::string body = {}, bool end = true);
    // More body for a stream opened with `end` false.
    void send_more(std::int32_t id, const std::string& more, bool end);
    // Sets the window of every stream to `size`, the open ones included.
    void open_windows(std::uint32_t size);
    // With manual windows: gives `bytes` of what the stream received back to its window.
    void grant(std::int32_t id, std::size_t bytes);
    // Sends what is queued, then a RST_STREAM for the stream.
    void reset(std::int32_t id, std::uint32_t code = NGHTTP2_CANCEL);
    // Exchanges frames until `done` holds, the connection ends or `bound` passes; gives `done`.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Sends a PING and pumps until its answer, so that everything the server did about what came
    // before has arrived. False when the connection ended first.
    bool round_trip();

    const Reply& reply(std::int32_t id) { return replies_[id]; }
    // The peer closed the connection (or sent GOAWAY).
    bool connection_ended() const { return ended_ || goaway_; }
    bool goaway() const { return goaway_; }
    std::uint32_t goaway_code() const { return goaway_code_; }
    // DATA payload bytes handed to the server so far.
    std::size_t data_sent() const { return data_sent_; }
    boost::asio::ip::tcp::socket& socket() { return socket_; }

  private:
    struct Upload {
        std::string body;
        std::size_t offset = 0;
        bool end = true;
    };
    bool flush();
    bool receive(std::chrono::milliseconds wait);

    static ssize_t read_upload(nghttp2_session*, std::int32_t, std::uint8_t* buf,
                               std::size_t length, std::uint32_t* flags,
                               nghttp2_data_source* source, void* user);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, Reply> replies_;
    std::map<std::int32_t, Upload> uploads_;
    std::size_t data_sent_ = 0;
    std::uint64_t pings_acked_ = 0;
    bool ended_ = false;
    bool goaway_ = false;
    std::uint32_t goaway_code_ = 0;
};

}  // namespace kuv::http::test
