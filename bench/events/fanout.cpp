// Event fan-out cost on a running kuv-server: the server's CPU time per frame per reader.
//
// Seeds two identities into the server's database: the writer owns a board with one note and
// shares the board with the reader identity. Opens N WebSocket readers of the reader identity,
// then PATCHes the note M times as the writer (in batches that no reader can fall 128 behind),
// waiting until every reader has every frame. The same M PATCHes are first made with no reader
// connected; the server's CPU time (utime + stime from /proc/<pid>/stat) for those is taken from
// the CPU time with readers, and the rest is divided by M x N.
//
// Usage: bench_events_fanout <data dir> <server URL> <server pid> <readers> <events>
// Prints: "<readers> <events> <cpu s without readers> <cpu s with readers> <us per frame per
// reader>"
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "kuv/api/device_token.hpp"
#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/pool.hpp"
#include "process_files.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using kuv::storage::Uuid;

using namespace kuv::bench;

namespace {

struct Seeded {
    Uuid writer, writer_device, reader, reader_device, board, note;
};

bool ok(const auto& r, const char* what) {
    if (r) return true;
    std::fprintf(stderr, "%s: %s\n", what, r.error().display().c_str());
    return false;
}

std::optional<Seeded> seed(const kuv::storage::Pool& pool) {
    namespace st = kuv::storage;
    Seeded s{Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4(),
             Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4()};
    auto now = kuv::platform::now_utc();
    if (!ok(pool.run(st::insert_identity, s.writer.to_string(), "fanout-writer"), "identity") ||
        !ok(pool.run(st::insert_identity, s.reader.to_string(), "fanout-reader"), "identity"))
        return std::nullopt;
    for (auto [device, identity] :
         {std::pair{s.writer_device, s.writer}, {s.reader_device, s.reader}}) {
        st::Device d{device, identity, std::string(64, '0'), std::string(64, 'a'), "bench", now};
        if (!ok(pool.run(st::insert_device, d), "device")) return std::nullopt;
    }
    if (!ok(pool.run(st::insert_board, st::Board{s.board, s.writer, "Shared", 0, now}), "board"))
        return std::nullopt;
    st::Note n;
    n.id = s.note;
    n.note_type = st::NoteType::Text;
    n.content = kuv::platform::to_bytes("watched");
    n.color = "#FFFFFF";
    n.board_id = s.board;
    n.blob_key = Uuid::new_v4().to_string();
    n.size = 0;
    n.created_at = n.updated_at = now;
    n.schema_version = 1;
    if (!ok(pool.run(st::insert_note, n), "note")) return std::nullopt;
    if (!ok(pool.run(st::insert_board_share, s.board.to_string(), s.writer.to_string(),
                     s.reader.to_string()),
            "share"))
        return std::nullopt;
    return s;
}

struct Reader {
    explicit Reader(asio::io_context& io) : ws(io) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::atomic<long> frames{0};
};

void read_on(const std::shared_ptr<Reader>& r) {
    r->ws.async_read(r->buffer, [r](beast::error_code ec, std::size_t) {
        if (ec) return;
        r->buffer.consume(r->buffer.size());
        r->frames.fetch_add(1, std::memory_order_relaxed);
        read_on(r);
    });
}

// One PATCH of the note, on a kept-alive connection.
bool patch(tcp::socket& socket, const std::string& host, const std::string& target,
           const std::string& token, int i) {
    http::request<http::string_body> req{http::verb::patch, target, 11};
    req.set(http::field::host, host);
    req.set(http::field::authorization, "Bearer " + token);
    req.set(http::field::content_type, "application/json");
    req.body() = "{\"position\":" + std::to_string(i % 1000) + "}";
    req.prepare_payload();
    beast::error_code ec;
    http::write(socket, req, ec);
    if (ec) return false;
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(socket, buf, res, ec);
    if (ec || res.result_int() != 200) {
        std::fprintf(stderr, "PATCH answered %d %s\n", res.result_int(), res.body().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <data dir> <server URL> <pid> <readers> <events>\n",
                     argv[0]);
        return 2;
    }
    std::string dir = argv[1], url = argv[2];
    pid_t pid = std::stoi(argv[3]);
    int readers = std::stoi(argv[4]), events = std::stoi(argv[5]);
    std::string hostport = url.substr(url.find("//") + 2);
    std::string host = hostport.substr(0, hostport.find(':'));
    std::string port = hostport.substr(hostport.find(':') + 1);

    auto pool = kuv::storage::connect_pool("sqlite://" + dir + "/kuv.db");
    if (!pool) return std::fprintf(stderr, "%s\n", pool.error().display().c_str()), 1;
    auto s = seed(*pool);
    if (!s) return 1;
    auto signer = kuv::auth::OAuthSigner::from_ed25519_pem(
        read_file(dir + "/oauth_signing_key.pem"), url, url);
    if (!signer) return std::fprintf(stderr, "%s\n", signer.error().c_str()), 1;
    std::string access = signer->issue(s->writer, s->writer_device, "bench", "*")->token;
    auto device_token = kuv::api::sign_device_jwt(
        kuv::api::DeviceClaims::create(s->reader_device.to_string(), s->reader.to_string()),
        read_file(dir + "/server_key.pem"));
    if (!device_token) return std::fprintf(stderr, "device token failed\n"), 1;

    asio::io_context io;
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, port);
    tcp::socket writer(io);
    asio::connect(writer, endpoints);
    const std::string target = "/notes/" + s->note.to_string();
    constexpr int kBatch = 32;

    // Waits until every reader holds `want` frames; false after 60 s.
    std::vector<std::shared_ptr<Reader>> all;
    auto caught_up = [&](long want) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (const auto& r : all) {
            while (r->frames.load(std::memory_order_relaxed) < want) {
                if (std::chrono::steady_clock::now() > until) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    };
    auto run_writes = [&](int first) {
        for (int i = 0; i < events; ++i) {
            if (!patch(writer, hostport, target, access, first + i)) return false;
            if ((i + 1) % kBatch == 0 && !caught_up(i + 1)) return false;
        }
        return caught_up(events);
    };

    double before = cpu_seconds(pid);
    if (!run_writes(0)) return 1;
    double alone = cpu_seconds(pid) - before;

    for (int i = 0; i < readers; ++i) {
        auto r = std::make_shared<Reader>(io);
        asio::connect(r->ws.next_layer(), endpoints);
        beast::error_code ec;
        r->ws.handshake(hostport, "/ws?token=" + *device_token, ec);
        if (ec) return std::fprintf(stderr, "reader %d: %s\n", i, ec.message().c_str()), 1;
        all.push_back(r);
    }
    for (const auto& r : all) read_on(r);
    std::thread reading([&io] { io.run(); });
    // Let the server settle after the handshakes before its clock is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    before = cpu_seconds(pid);
    bool done = run_writes(events);
    double with = cpu_seconds(pid) - before;
    for (const auto& r : all) {
        beast::error_code ec;
        r->ws.next_layer().close(ec);
    }
    io.stop();
    reading.join();
    if (!done) return std::fprintf(stderr, "readers did not receive every frame\n"), 1;
    double per = (with - alone) * 1e6 / (static_cast<double>(events) * readers);
    std::printf("%d %d %.3f %.3f %.2f\n", readers, events, alone, with, per);
    return 0;
}
