#pragma once
// Test helpers: a server on an ephemeral loopback port in this process, a small blocking HTTP/1.1
// client on one keep-alive connection, and curl for HTTP/2 (prior knowledge).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "kuv/http/router.hpp"
#include "kuv/http/server.hpp"

namespace kuv::http::test {

namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

class RunningServer {
  public:
    explicit RunningServer(Router router, ServerOptions options = {2, 4});
    ~RunningServer();
    const tcp::endpoint& endpoint() const { return endpoint_; }
    std::string url(std::string_view target) const;

  private:
    std::unique_ptr<Server> server_;
    tcp::endpoint endpoint_;
};

// One connection; each call sends a request and reads its whole answer.
class Client {
  public:
    explicit Client(const tcp::endpoint& endpoint);
    bhttp::response<bhttp::string_body> send(
        bhttp::verb method, std::string target, std::string body = {},
        std::vector<std::pair<std::string, std::string>> headers = {});
    bhttp::response<bhttp::string_body> read_response(bool head = false);
    // True when the server has closed the connection (the next read sees the end).
    bool closed_by_peer();
    tcp::socket& socket() { return socket_; }
    boost::beast::flat_buffer& buffer() { return buffer_; }

  private:
    boost::asio::io_context io_;
    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

struct CurlResult {
    int status = 0;
    std::string http_version;                                  // "1.1" or "2"
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};

// True when the peer closes (or resets) the connection within `bound`; what it still sends before
// that is read and dropped (and counted in `dropped` when given).
bool closed_within(tcp::socket& socket, std::chrono::milliseconds bound,
                   std::size_t* dropped = nullptr);
// The number of file descriptors this process has open, or -1 where that cannot be seen.
int open_descriptors();
// Polls `done` every few milliseconds until it holds or `bound` has passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound);

bool have_program(const char* name);
// Runs curl with these extra arguments against `url`; `http2` selects prior-knowledge HTTP/2.
// `input`, when given, is a file fed to curl's standard input.
CurlResult curl(const std::string& url, bool http2, const std::vector<std::string>& args = {},
                const std::string& input = {});

}  // namespace kuv::http::test
