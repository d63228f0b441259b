#pragma once
// Slow peers against a server of the suite's own limits (KUV_LIMITS), for the tests of slow
// readers and writers and of the budget for answers held for readers: Peer speaks one TCP
// connection raw, every wait bounded; LimitedServer starts one server for a suite with its limits
// and asks and reads as those tests do; the rows and the readers of raw answers (chunked bodies,
// refusals for the budget) are those that several of their suites use.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kuv/storage/query.hpp"
#include "live_server.hpp"
#include "raw_answer.hpp"

namespace kuv::testing {

// One TCP connection spoken raw; every wait is bounded.
class Peer {
  public:
    // With `receive_buffer`, the system holds no more than about that much of what the server
    // sends ahead of the reads. With `source` (any of 127.0.0.0/8), the server sees the peer
    // there: a client of another network.
    explicit Peer(std::uint16_t port, int receive_buffer = 0, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
                return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool send(std::string_view bytes) {
        while (connected_ && !bytes.empty()) {
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return connected_;
    }

    // From now on the system may hold much more ahead of the reads.
    void widen_receive_buffer() {
        int size = 1 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

    // Reads until `got` holds `marker`; false when the peer ends or stays silent first.
    bool read_until(std::string& got, std::string_view marker) {
        while (got.find(marker) == std::string::npos) {
            if (!read_some(got, std::chrono::seconds(15))) return false;
        }
        return true;
    }

    // Everything until the server ends the connection; false when it is still open after
    // `bound`.
    bool read_to_end(std::string& got, std::chrono::milliseconds bound) {
        auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!read_some(got, left)) return !timed_out_;
        }
    }

    // Reads until `got` ends with `marker`, at `rate` bytes a second in reads of at most 4 KiB;
    // false when the server ends the connection first, or `bound` passes.
    bool read_paced(std::string& got, std::size_t rate, std::string_view marker,
                    std::chrono::milliseconds bound) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t before = got.size();
        while (!got.ends_with(marker)) {
            auto now = std::chrono::steady_clock::now();
            if (now - start > bound) return false;
            // Ahead of the pace: wait until it has caught up.
            auto due = start + std::chrono::microseconds((got.size() - before) * 1'000'000 / rate);
            if (due > now) std::this_thread::sleep_for(due - now);
            if (!read_some(got, std::chrono::seconds(15), 4096)) return false;
        }
        return true;
    }

  private:
    bool read_some(std::string& got, std::chrono::milliseconds wait, std::size_t most = 65536) {
        timed_out_ = false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
            timed_out_ = true;
            return false;
        }
        char buf[65536];
        auto n = ::recv(fd_, buf, std::min(most, sizeof buf), 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool timed_out_ = false;
};

// One server for a suite, with the given KUV_LIMITS.
template <const char* Limits>
class LimitedServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new LiveServer({}, {}, std::nullopt, {std::string("KUV_LIMITS=") + Limits});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static LiveServer& server() { return *server_; }
    static Caller who(const std::string& name) {
        static int n = 0;
        return server().make_caller(name + "-" + std::to_string(++n));
    }
    static std::string authority() { return "127.0.0.1:" + std::to_string(server().port()); }
    // `count` top-level blocks of `bytes` random bytes each in `note`, written straight to the
    // database.
    static void insert_blocks(const std::string& note, int count, int bytes) {
        auto made = server().db().run(
            storage::execute,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
            "ids(i, h) AS (SELECT i, lower(hex(randomblob(16))) FROM n) "
            "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
            "created_at, updated_at) SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || "
            "substr(h, 14, 3) || '-8' || substr(h, 18, 3) || '-' || substr(h, 21, 12), ?, NULL, "
            "i, 'text', randomblob(?), '2026-01-01T00:00:00+00:00', "
            "'2026-01-01T00:00:00+00:00' FROM ids",
            count, note, bytes);
        ASSERT_TRUE(made) << made.error().display();
    }
    static std::string ask_blocks(const std::string& note, const Caller& caller) {
        return ask_for("/notes/" + note + "/blocks", caller);
    }
    static std::string ask_for(const std::string& path, const Caller& caller) {
        return "GET " + path + " HTTP/1.1\r\nHost: " + authority() + "\r\nAuthorization: Bearer " +
               caller.token + "\r\n\r\n";
    }
    // A reader that asks, takes the head of its 200 and then nothing: the rest of the answer
    // waits for it. What it took is left in `got`, when given.
    static void open_slow_reader(std::unique_ptr<Peer>& slow, const std::string& ask,
                                 std::string* got = nullptr) {
        slow = std::make_unique<Peer>(server().port(), 4096);
        ASSERT_TRUE(slow->send(ask));
        std::string head;
        if (!got) got = &head;
        ASSERT_TRUE(slow->read_until(*got, "\r\n\r\n"));
        ASSERT_EQ(status_of(*got), 200) << got->substr(0, 200);
    }
    // The status of `path`, asked every 250 ms until it is 200 or 10 s have passed. Only the
    // head of each answer is read: the lists asked here are tens of MB, and the connection closed
    // on the rest gives their hold back as a reader gone does.
    static int status_within_10s(const std::string& path, const Caller& caller) {
        int status = 0;
        for (int i = 0; i < 40 && status != 200; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            Peer peer(server().port());
            std::string got;
            status = peer.send(ask_for(path, caller)) && peer.read_until(got, "\r\n\r\n")
                         ? status_of(got)
                         : 0;
        }
        return status;
    }

    static LiveServer* server_;
};
template <const char* Limits>
LiveServer* LimitedServer<Limits>::server_ = nullptr;

// Answers held for readers may take 16 MB, one identity at most 2.5 MB of it. Readers that take
// nothing until the test reads on are kept however slow the machine: no answer pace, and a stall
// time of two minutes, far longer than a list that does not fit waits for room. The export and
// note list, the block lists and the MCP replies are suites of their own on this one limit, so
inline constexpr char kShareLimits[] =
    "answer_memory=16000000,answer_share=2500000,stall_ms=120000,answer_rate=0";

// The head of a raw answer in lower case, for looking up fields.
inline std::string lower_head(const std::string& raw) {
    std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return head;
}

// The JSON error body of an answer refused for the budget.
inline void expect_busy_body(const std::string& body) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << body;
    EXPECT_EQ(doc.value("code", ""), "internal") << body;
    EXPECT_EQ(doc.value("protocol_version", ""), "1.0") << body;
    EXPECT_TRUE(doc.value("message", "").starts_with("unavailable")) << body;
}

// The answer of a list refused for the budget: 503, "Retry-After: 5" and the JSON error body.
inline void expect_budget_refusal(Peer& peer, const std::string& ask) {
    ASSERT_TRUE(peer.send(ask));
    std::string got;
    ASSERT_TRUE(peer.read_until(got, "\r\n\r\n"));
    ASSERT_EQ(status_of(got), 503) << got.substr(0, 300);
    std::string head = lower_head(got);
    EXPECT_NE(head.find("\r\nretry-after: 5\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\ncontent-type: application/json"), std::string::npos) << head;
    auto length_at = head.find("\r\ncontent-length: ");
    ASSERT_NE(length_at, std::string::npos) << head;
    std::size_t length = std::stoul(head.substr(length_at + 18));
    std::string body = got.substr(got.find("\r\n\r\n") + 4);
    while (body.size() < length && peer.read_until(body, "}")) {
    }
    expect_busy_body(body);
}

// `count` notes with empty content on `board`, written straight to the database. Their ids
// follow one another after a random prefix, so that the rows go to the ends of the indexes: a
// hundred thousand take a second rather than four.
inline void insert_notes(LiveServer& server, const std::string& board, int count) {
    auto made = server.db().run(
        storage::execute,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
        "ids(i, h) AS (SELECT i, p || printf('%024x', i) FROM n, (SELECT lower(hex(randomblob(4))) "
        "AS p)) "
        "INSERT INTO notes (id, note_type, content, color, board_id, position, blob_key, size, "
        "created_at, updated_at) SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || "
        "substr(h, 14, 3) || '-8' || substr(h, 18, 3) || '-' || substr(h, 21, 12), 'text', x'', "
        "'#FFFFFF', ?, i, 'key-' || h, 0, '2026-01-01T00:00:00+00:00', "
        "'2026-01-01T00:00:00+00:00' FROM ids",
        count, board);
    ASSERT_TRUE(made) << made.error().display();
}

// How often `what` is in `text`: the records of a list, each naming its blob key once.
inline std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The body of a chunked HTTP/1.1 answer (`raw` from its head on) as far as it came; `ended`
// tells whether its last chunk, of size zero, came; `sizes`, when given, gets each chunk's size.
inline std::string unchunked(const std::string& raw, bool& ended,
                             std::vector<std::size_t>* sizes = nullptr) {
    ended = false;
    std::string body;
    for (std::size_t at = raw.find("\r\n\r\n") + 4; at < raw.size();) {
        std::size_t line = raw.find("\r\n", at);
        if (line == std::string::npos) break;
        std::size_t size = std::stoul(raw.substr(at, line - at), nullptr, 16);
        if (size == 0) {
            ended = true;
            break;
        }
        if (sizes) sizes->push_back(size);
        body += raw.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
    return body;
}

// An answer's text up to the export's time, the only member that differs between two exports
// of the same rows: all of any other answer.
inline std::string up_to_export_time(const std::string& body) {
    return body.substr(0, body.rfind(",\"exported_at\":"));
}

}  // namespace kuv::testing
