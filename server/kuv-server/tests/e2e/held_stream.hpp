#pragma once
// A GET stream ("/mcp" unless told otherwise) read over HTTP/1.1 on a socket of the test's own,
// which answers nothing the server sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "live_server.hpp"

namespace kuv::testing {

// A GET stream held open by the test on a socket of its own; every read waits at most ten
// seconds, so a stream that never comes or never ends fails the test instead of hanging it.
class HeldStream {
  public:
    HeldStream(const LiveServer& server, const HeaderList& headers,
               std::string_view target = "/mcp") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval wait{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        std::string req = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
        req += "\r\n";
        (void)::send(fd_, req.data(), req.size(), 0);
    }
    ~HeldStream() { ::close(fd_); }
    HeldStream(const HeldStream&) = delete;
    HeldStream& operator=(const HeldStream&) = delete;

    // Reads until `text` has arrived; false when the stream ends or stays silent first.
    bool read_until(std::string_view text) {
        while (seen_.find(text) == std::string::npos) {
            char buf[4096];
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            seen_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& seen() const { return seen_; }

  private:
    int fd_ = -1;
    std::string seen_;
};

}  // namespace kuv::testing
