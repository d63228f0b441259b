// The transport as a peer sees it on the wire: the framing rules of an HTTP/1.1 request head, the
// GOAWAY that ends an HTTP/2 connection on a connection error, and the exact bytes of the answers
// that are no longer copied per answer (embedded files, the OpenAPI document, a note's blob).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "board_rows.hpp"
#include "kuv/api/openapi.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/embedded.hpp"
#include "raw_answer.hpp"
#include "shared_server.hpp"

namespace kuv::api::swagger_dist {
const std::vector<platform::EmbeddedFile>& embedded_files();
}
namespace kuv::api::web_dist {
const std::vector<platform::EmbeddedFile>& embedded_files();
}

namespace kuv::testing {
namespace {

// One TCP connection spoken raw. Every wait is bounded, so a server that never answers fails the
// test instead of hanging it.
class RawConnection {
  public:
    explicit RawConnection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends what the peer takes; false once it takes no more (it closed, or reset).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until `got` holds at least `size` bytes; false when the peer ends or stays silent
    // first.
    bool read_at_least(std::string& got, std::size_t size) {
        while (got.size() < size) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 15'000) <= 0) return false;
            char buf[65536];
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    enum class End { closed, reset, timeout };
    // Everything the peer sends until it ends the connection, or until `bound` passes.
    End read_to_end(std::string& got, std::chrono::milliseconds bound = std::chrono::seconds(15)) {
        auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return End::timeout;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return End::timeout;
            char buf[65536];
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0) return End::closed;
            if (n < 0) return errno == ECONNRESET ? End::reset : End::closed;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
};

std::string body_of(const std::string& raw) {
    auto at = raw.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : raw.substr(at + 4);
}

class Transport : public SharedServerTest {
  protected:
    std::string authority() { return "127.0.0.1:" + std::to_string(server().port()); }

    // One request on its own connection; the raw answer, read until the server closes.
    std::string exchange(const std::string& request) {
        RawConnection c(server().port());
        EXPECT_TRUE(c.send(request));
        std::string got;
        c.read_to_end(got);
        return got;
    }
};

TEST_F(Transport, Http1RequestHeadsFollowTheFramingRules) {
    const std::string health = R"({"status":"ok","schema_version":13})";
    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string body;  // checked when not empty
    } cases[] = {
        {"no Host", "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", 400, "Bad Request"},
        {"two Host fields", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, ""},
        {"a Host that names no host", "GET /health HTTP/1.1\r\nHost: a b\r\n\r\n", 400, ""},
        {"HTTP/1.0 without Host", "GET /health HTTP/1.0\r\n\r\n", 200, health},
        {"a coding before chunked",
         "POST /register HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         501, "Not Implemented"},
        {"codings over two fields",
         "POST /register HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         501, ""},
        {"a coding without chunked last",
         "POST /register HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n{}", 400, ""},
        {"chunked twice",
         "POST /register HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, "
         "chunked\r\n\r\n0\r\n\r\n",
         400, ""},
        {"the absolute form",
         "GET http://" + authority() + "/health HTTP/1.1\r\nHost: " + authority() +
             "\r\nConnection: close\r\n\r\n",
         200, health},
        {"the absolute form beside another Host",
         "GET HTTP://" + authority() +
             "/health?x=1 HTTP/1.1\r\nHost: elsewhere\r\n"
             "Connection: close\r\n\r\n",
         200, health},
        {"the absolute form without a host", "GET http:///health HTTP/1.1\r\nHost: x\r\n\r\n", 400,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = exchange(c.request);
        EXPECT_EQ(status_of(got), c.status) << got.substr(0, 200);
        if (!c.body.empty()) EXPECT_EQ(body_of(got), c.body);
    }
}

// HTTP/2 frames and the little of HPACK that the cases need.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload) {
    std::string f;
    auto n = static_cast<std::uint32_t>(payload.size());
    f += static_cast<char>(n >> 16);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>(stream >> shift);
    f += payload;
    return f;
}

std::string hpack_int(std::size_t n, int prefix_bits, std::uint8_t first = 0) {
    std::size_t max = (1u << prefix_bits) - 1;
    std::string out;
    if (n < max) return out += static_cast<char>(first | n), out;
    out += static_cast<char>(first | max);
    for (n -= max; n >= 128; n >>= 7) out += static_cast<char>((n & 127) | 128);
    out += static_cast<char>(n);
    return out;
}

// A field with a new name, kept in the dynamic table when `index` is set.
std::string hpack_field(std::string_view name, std::string_view value, bool index = false) {
    return std::string(1, index ? '\x40' : '\x00') + hpack_int(name.size(), 7) + std::string(name) +
           hpack_int(value.size(), 7) + std::string(value);
}

// GET / of a request: ":method GET", ":scheme http", ":path /", ":authority x".
const std::string kRequestFields = std::string("\x82\x86\x84\x41\x01x", 6);

// A header block split into HEADERS and CONTINUATION frames of `piece` bytes on stream 1.
std::string header_block(const std::string& block, std::size_t piece = 16'000) {
    std::string out;
    for (std::size_t at = 0; at < block.size(); at += piece) {
        bool first = at == 0, last = at + piece >= block.size();
        std::uint8_t flags = (first ? 0x1 : 0) | (last ? 0x4 : 0);  // END_STREAM, END_HEADERS
        out += frame(first ? 0x1 : 0x9, flags, 1, std::string_view(block).substr(at, piece));
    }
    return out;
}

struct Goaway {
    bool seen = false;
    std::uint32_t code = 0;
};

// The first GOAWAY among the frames the server sent.
Goaway goaway_in(const std::string& raw) {
    std::size_t at = 0;
    while (at + 9 <= raw.size()) {
        std::size_t length = (std::uint8_t(raw[at]) << 16) | (std::uint8_t(raw[at + 1]) << 8) |
                             std::uint8_t(raw[at + 2]);
        if (raw[at + 3] == 0x7 && at + 9 + 8 <= raw.size()) {
            std::uint32_t code = 0;
            for (int i = 0; i < 4; ++i) code = (code << 8) | std::uint8_t(raw[at + 13 + i]);
            return {true, code};
        }
        at += 9 + length;
    }
    return {};
}

TEST_F(Transport, Http2ConnectionErrorsEndWithAGoawayThatNamesThem) {
    std::string many_fields = kRequestFields;
    for (int i = 0; many_fields.size() < 200'000; ++i)
        many_fields += hpack_field("x-f" + std::to_string(i), std::string(1000, 'v'));
    // One field kept in the dynamic table, then named again by its index over and over.
    std::string bomb = kRequestFields + hpack_field("x-bomb", std::string(4000, 'b'), true) +
                       std::string(200'000, '\xbe');
    const std::uint32_t kCompressionError = 0x9, kEnhanceYourCalm = 0xb;
    struct Case {
        const char* what;
        std::string frames;
        std::uint32_t code;
    } cases[] = {
        {"a header list in more CONTINUATION frames than allowed", header_block(many_fields),
         kEnhanceYourCalm},
        {"an HPACK bomb", header_block(bomb), kEnhanceYourCalm},
        {"a field too long to decode",
         header_block(kRequestFields + hpack_field("x-big", std::string(200'000, 'a'))),
         kCompressionError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection conn(server().port());
        // More follows the fault, so that the server still has bytes to read when it ends the
        // connection.
        std::string pings;
        for (int i = 0; i < 2000; ++i) pings += frame(0x6, 0, 0, std::string(8, 'p'));
        conn.send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + frame(0x4, 0, 0, "") +
                  c.frames + pings);
        std::string got;
        auto end = conn.read_to_end(got);
        EXPECT_EQ(end, RawConnection::End::closed) << "the connection was reset";
        Goaway g = goaway_in(got);
        EXPECT_TRUE(g.seen);
        EXPECT_EQ(g.code, c.code);
    }
}

TEST_F(Transport, AnswersNoLongerCopiedKeepTheirBytes) {
    auto embedded = [](const std::vector<platform::EmbeddedFile>& files, std::string_view name) {
        for (const auto& f : files)
            if (f.name == name) return std::string(f.text());
        ADD_FAILURE() << name << " is not embedded";
        return std::string();
    };
    Caller owner = server().make_caller("downloader");
    std::string note = insert_note(server(), create_board(server(), owner, "Blobs"));
    std::string blob;
    for (std::size_t i = 0; i < 2'097'152; i += 32) {
        auto piece = platform::random_bytes(32);
        blob.append(piece.begin(), piece.end());
    }
    ASSERT_EQ(server().request("PUT", "/notes/" + note + "/blob", blob, owner.auth()).status, 200);
    std::string empty_note = insert_note(server(), create_board(server(), owner, "Empty"));

    auto answer = [](std::string_view type_line, const std::string& body, bool head = false) {
        return "HTTP/1.1 200 OK\r\n" + std::string(type_line) +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               (head ? std::string() : body);
    };
    const std::string bundle =
        embedded(api::swagger_dist::embedded_files(), "swagger-ui-bundle.js");
    const std::string index = embedded(api::web_dist::embedded_files(), "index.html");
    const std::string auth = "Authorization: Bearer " + owner.token + "\r\n";
    struct Case {
        std::string request;
        std::string expected;
    } cases[] = {
        {"GET /swagger-ui/swagger-ui-bundle.js HTTP/1.1\r\n",
         answer("content-type: text/javascript", bundle)},
        {"GET /settings HTTP/1.1\r\n", answer("content-type: text/html", index)},
        {"GET /api-docs/openapi.json HTTP/1.1\r\n",
         answer("Content-Type: application/json", api::ApiDoc::openapi().dump())},
        {"GET /notes/" + note + "/blob HTTP/1.1\r\n" + auth,
         answer("Content-Type: application/octet-stream", blob)},
        {"HEAD /notes/" + note + "/blob HTTP/1.1\r\n" + auth,
         answer("Content-Type: application/octet-stream", blob, true)},
        {"GET /notes/" + empty_note + "/blob HTTP/1.1\r\n" + auth,
         answer("Content-Type: application/octet-stream", "")},
    };
    // All on one kept-alive connection: each answer must end exactly where it says.
    RawConnection conn(server().port());
    std::string got;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
        ASSERT_TRUE(conn.send(c.request + "Host: " + authority() + "\r\n\r\n"));
        conn.read_at_least(got, c.expected.size());
        EXPECT_EQ(got.substr(0, got.find("\r\n\r\n")),
                  c.expected.substr(0, c.expected.find("\r\n\r\n")));
        EXPECT_TRUE(got.substr(0, c.expected.size()) == c.expected)
            << got.size() << " bytes against " << c.expected.size();
        got.erase(0, c.expected.size());
    }
    EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace kuv::testing
