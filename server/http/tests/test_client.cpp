/*
 * Runs a server inside the test process and talks to it over loopback, either through a blocking
 * Beast client or by starting curl as a separate process. The server must be listening before its
 * endpoint is known, and both kinds of client are pointed at that endpoint. The Beast client keeps
 * one socket and one read buffer across calls, so answers have to be read in the order they were
 * asked for. The remaining helpers wait, with a time limit, for effects that show up later, such
 * as a closed connection.
 */
#include "test_client.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>

namespace kuv::http::test {

RunningServer::RunningServer(Router router, ServerOptions options) {
    server_ = std::make_unique<Server>(std::make_shared<Router>(std::move(router)), options);
    // Port 0 lets the system pick a free port, so the real one is known only from the result,
    // which endpoint_ keeps for url() and the clients.
    auto bound = server_->listen(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    if (!bound) throw std::runtime_error("listen: " + bound.error().message());
    endpoint_ = *bound;
    server_->start();
}

RunningServer::~RunningServer() {
    server_->stop();
}

std::string RunningServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(endpoint_.port()) + std::string(target);
}

Client::Client(const tcp::endpoint& endpoint) : socket_(io_) {
    socket_.connect(endpoint);
}

bhttp::response<bhttp::string_body> Client::send(
    bhttp::verb method, std::string target, std::string body,
    std::vector<std::pair<std::string, std::string>> headers) {
    bhttp::request<bhttp::string_body> req{method, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    // Setting a field replaces an earlier value, so a caller can override the host above, and a
    // name given twice keeps its last value.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    // This sets Content-Length from the body. An empty POST or PUT also gets it, as 0, while a GET
    // without a body goes out with no length at all.
    if (!req.body().empty() || method == bhttp::verb::post || method == bhttp::verb::put)
        req.prepare_payload();
    bhttp::write(socket_, req);
    return read_response(method == bhttp::verb::head);
}

bhttp::response<bhttp::string_body> Client::read_response(bool head) {
    bhttp::response_parser<bhttp::string_body> parser;
    // 64 MiB takes the place of the parser's own default limit, above which the read would fail.
    parser.body_limit(64 * 1024 * 1024);
    // An answer to HEAD may announce a length without sending a body; unless told to skip it, the
    // parser would wait for bytes that never come.
    parser.skip(head);
    // The read may pull in bytes beyond this message. They stay in buffer_ for the next call,
    // which is why the buffer belongs to the client and not to this function.
    bhttp::read(socket_, buffer_, parser);
    return parser.release();
}

// Blocks until the peer sends something or ends the connection. It reads the socket directly, not
// buffer_, and a byte that does arrive is consumed and gives false.
bool Client::closed_by_peer() {
    std::array<char, 1> one;
    boost::system::error_code ec;
    socket_.read_some(boost::asio::buffer(one), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}

// The deadline is fixed once at the start, so a peer that keeps sending data cannot extend it.
bool closed_within(tcp::socket& socket, std::chrono::milliseconds bound, std::size_t* dropped) {
    auto end = std::chrono::steady_clock::now() + bound;
    std::array<char, 16384> sink;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Polling first keeps the blocking read below from outlasting the bound; POLLIN is also
        // raised when the peer has closed.
        pollfd p{socket.native_handle(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) return false;
        if (ready == 0) continue;
        boost::system::error_code ec;
        std::size_t n = socket.read_some(boost::asio::buffer(sink), ec);
        if (dropped) *dropped += n;
        if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset)
            return true;
        if (ec) return false;
    }
}

int open_descriptors() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/self/fd", ec);
    if (ec) return -1;
    int n = 0;
    // The iterator holds a descriptor on the directory while it walks, so the count suits
    // comparing two calls better than reading as an exact figure.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the clock, so it is checked at least once even with a bound
    // of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<std::string> CurlResult::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        // The comparison is exact, so ask in lower case; for a repeated header the first value
        // wins.
        if (k == name) return v;
    }
    return std::nullopt;
}

bool have_program(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

CurlResult curl(const std::string& url, bool http2, const std::vector<std::string>& args,
                const std::string& input) {
    auto dir = std::filesystem::temp_directory_path();
    std::string tag =
        std::to_string(reinterpret_cast<std::uintptr_t>(&args)) + "-" + std::to_string(::getpid());
    auto head_file = dir / ("kuv-http-curl-head-" + tag);
    auto body_file = dir / ("kuv-http-curl-body-" + tag);
    std::string cmd = "curl -sS ";
    cmd += http2 ? "--http2-prior-knowledge " : "--http1.1 ";
    for (const auto& a : args) cmd += "'" + a + "' ";
    // Headers and body go to their own files, which leaves only the -w summary on the pipe, for
    // example "200 2" for an HTTP/2 answer.
    cmd += "-D '" + head_file.string() + "' -o '" + body_file.string() +
           "' -w '%{http_code} %{http_version}' '" + url + "'";
    if (!input.empty()) cmd += " < '" + input + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::string out;
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);

    CurlResult r;
    std::istringstream summary(out);
    summary >> r.status >> r.http_version;
    std::ifstream head(head_file);
    std::string line;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        // Status lines and the blank line that ends the headers are passed over. "Content-Type:
        // text/html" becomes the pair content-type and text/html, and repeated names stay separate
        // entries.
        if (colon == std::string::npos || line.starts_with("HTTP/")) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(name, value);
    }
    std::ifstream body(body_file, std::ios::binary);
    r.body.assign(std::istreambuf_iterator<char>(body), {});
    std::filesystem::remove(head_file);
    std::filesystem::remove(body_file);
    return r;
}

}  // namespace kuv::http::test
