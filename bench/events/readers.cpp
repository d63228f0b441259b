// Many "/ws" readers under a steady stream of edits, on a running kuv-server: how late the events
// reach the readers, how many readers the server closes, how many threads it runs, and what the
// load costs another identity's requests (p50 quiet and during, POST "/notes", GET "/notes/:id",
// the MCP tool "kuv.get_note" and GET "/health").
//
// Loads:
//   shared   a writer's board is shared with <readers> identities, one socket each; the writer
//            PATCHes a note of it <rate> times a second
//   sockets  one identity opens <readers> sockets of its own and PATCHes its own note <rate> times
//            a second (a refused upgrade is counted, not fatal)
//
// Usage: bench_events_readers <data dir> <server URL> <server pid> <load> <readers> <rate>
//                             <seconds>
// Prints one line of "name=value" pairs (see the end of main).
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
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

#include "caller.hpp"
#include "kuv/api/device_token.hpp"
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
using Clock = std::chrono::steady_clock;

using namespace kuv::bench;

namespace {

// Ends the whole process from whichever thread calls it, so a bad answer on the timing thread also
// stops the run. std::exit does not unwind the stack: locals in main, threads still running among
// them, are not destroyed on the way out.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_events_readers: %s\n", what.c_str());
    std::exit(1);
}

// Takes results whose error has display(), as the storage calls give. Errors that are plain
// strings, such as the signer's, go to fail directly.
void check(const auto& r, const char* what) {
    if (!r) fail(std::string(what) + ": " + r.error().display());
}

struct Identity {
    Uuid id, device;
};

// Writes a fresh identity and then one device that names it. Both ids are returned because each
// token made later carries the pair.
Identity add_identity(const kuv::storage::Pool& pool, const std::string& name) {
    namespace st = kuv::storage;
    Identity i{Uuid::new_v4(), Uuid::new_v4()};
    check(pool.run(st::insert_identity, i.id.to_string(), name), "identity");
    st::Device d{i.device,
                 i.id,
                 std::string(64, '0'),
                 std::string(64, 'a'),
                 "bench",
                 kuv::platform::now_utc()};
    check(pool.run(st::insert_device, d), "device");
    return i;
}

Uuid add_board(const kuv::storage::Pool& pool, const Uuid& owner) {
    Uuid id = Uuid::new_v4();
    check(pool.run(kuv::storage::insert_board,
                   kuv::storage::Board{id, owner, "Board", 0, kuv::platform::now_utc()}),
          "board");
    return id;
}

// Gives the new note's id, which the callers turn into the PATCH, GET and tool-call targets.
Uuid add_note(const kuv::storage::Pool& pool, const Uuid& board) {
    kuv::storage::Note n;
    n.id = Uuid::new_v4();
    n.note_type = kuv::storage::NoteType::Text;
    n.content = kuv::platform::to_bytes("watched");
    n.color = "#FFFFFF";
    n.board_id = board;
    n.blob_key = Uuid::new_v4().to_string();
    n.created_at = n.updated_at = kuv::platform::now_utc();
    n.schema_version = 1;
    check(pool.run(kuv::storage::insert_note, n), "note");
    return n.id;
}

// One kept-alive HTTP/1.1 connection asked one request at a time.
class Http {
  public:
    // Connects at once and throws when no endpoint accepts. The connection is kept for the
    // object's whole life and is not reopened after an error.
    Http(asio::io_context& io, const tcp::resolver::results_type& at, std::string host)
        : socket_(io), host_(std::move(host)) {
        asio::connect(socket_, at);
    }
    // The answer, or status 0 when the connection failed.
    http::response<http::string_body> ask(http::verb method, const std::string& target,
                                          const std::string& token, const std::string& body = {},
                                          const std::string& session = {}) {
        // 11 is HTTP/1.1, where a connection stays open unless a side asks to close it, so the
        // next ask can reuse the socket.
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, host_);
        if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
        if (!body.empty()) {
            req.set(http::field::content_type, "application/json");
            req.body() = body;
        }
        // The MCP endpoint may answer with plain JSON or an event stream, and the protocol has the
        // client accept both types.
        if (target == "/mcp") req.set(http::field::accept, "application/json, text/event-stream");
        if (!session.empty()) req.set("Mcp-Session-Id", session);
        // Sets Content-Length from the body, so it has to come after the body is filled in.
        req.prepare_payload();
        beast::error_code ec;
        http::response<http::string_body> res;
        http::write(socket_, req, ec);
        // The buffer is a member because a read may take in bytes past the end of this answer, and
        // the next read must start with them.
        if (!ec) http::read(socket_, buffer_, res, ec);
        // Status 0 matches none of the statuses the callers want, so a dropped connection reaches
        // their failure path like any wrong answer.
        if (ec) res.result(0);
        return res;
    }

  private:
    tcp::socket socket_;
    std::string host_;
    beast::flat_buffer buffer_;
};

// Held by shared_ptr: the pending read's handler keeps a copy, so the stream and buffer outlive
// the operation that uses them.
struct Reader {
    explicit Reader(asio::io_context& io) : ws(io) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::vector<Clock::time_point> arrivals;  // on the reading thread only
    std::atomic<bool> closed{false};
};

// Keeps exactly one read pending per socket: each completed message stamps its arrival and starts
// the next read. An error, the server's close included, marks the reader closed and starts no
// further read.
void read_on(const std::shared_ptr<Reader>& r) {
    r->ws.async_read(r->buffer, [r](beast::error_code ec, std::size_t) {
        if (ec) {
            r->closed.store(true);
            return;
        }
        r->arrivals.push_back(Clock::now());
        // Each read appends to the buffer, so without this it would hold every earlier frame as
        // well.
        r->buffer.consume(r->buffer.size());
        read_on(r);
    });
}

// The value at quantile q, from a sorted copy so that the caller's order stays. The index is q
// times the size, cut down to a whole number: the median of 4 values is index 2, and q = 0.99 of
// 50 values gives 49, the last one. The min keeps q = 1 inside the vector, and no samples give 0.
double pick(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::ranges::sort(v);
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The other identity's requests, in turn, until `stop`: their times in ms by kind.
struct OtherTimes {
    std::vector<double> post, get, tool, health;
};

// Sends its four requests one after another on the one connection, so they never compete with each
// other. `stop` is looked at only between rounds: the four vectors end up the same length, and the
// last round may run a little past the stop. A status other than the wanted one ends the program.
OtherTimes time_other(Http& h, const std::string& token, const std::string& board,
                      const std::string& note, const std::string& session,
                      const std::atomic<bool>& stop) {
    OtherTimes t;
    auto timed = [&](std::vector<double>& into, http::verb m, const std::string& target,
                     const std::string& body, const std::string& sid, unsigned want) {
        auto start = Clock::now();
        auto res = h.ask(m, target, target == "/health" ? std::string() : token, body, sid);
        // The clock covers the whole exchange, from building the request to having read the full
        // answer.
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (res.result_int() != want)
            fail(target + " answered " + std::to_string(res.result_int()) + ": " + res.body());
    };
    const std::string tool_call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)"
                                  R"({"name":"kuv.get_note","arguments":{"id":")" +
                                  note + R"("}}})";
    while (!stop.load()) {
        // Each round adds one note to the other identity's board, with a new blob key every time.
        timed(t.post, http::verb::post, "/notes",
              R"({"note_type":"text","board_id":")" + board + R"(","blob_key":")" +
                  Uuid::new_v4().to_string() + R"(","size":0,"color":"#FFFFFF","position":0})",
              {}, 201);
        timed(t.get, http::verb::get, "/notes/" + note, {}, {}, 200);
        timed(t.tool, http::verb::post, "/mcp", tool_call, session, 200);
        timed(t.health, http::verb::get, "/health", {}, {}, 200);
    }
    return t;
}

}  // namespace

// Everything is seeded and signed first. Then the other identity is timed alone, the readers
// connect, and it is timed again while the writer edits. The report compares the two periods, so
// both last the same number of seconds.
int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: %s <data dir> <server URL> <pid> <shared|sockets> <readers> <rate> "
                     "<seconds>\n",
                     argv[0]);
        return 2;
    }
    const std::string dir = argv[1], url = argv[2], load = argv[4];
    const pid_t pid = std::stoi(argv[3]);
    const int readers = std::stoi(argv[5]);
    const double rate = std::stod(argv[6]);
    const int seconds = std::stoi(argv[7]);
    if (load != "shared" && load != "sockets") fail("unknown load " + load);
    const std::string hostport = url.substr(url.find("//") + 2);
    const std::string host = hostport.substr(0, hostport.find(':'));
    const std::string port = hostport.substr(hostport.find(':') + 1);

    auto pool = kuv::storage::connect_pool("sqlite://" + dir + "/kuv.db");
    if (!pool) fail(pool.error().display());
    auto signer = kuv::bench::signer_of(dir, url);
    if (!signer) fail(signer.error());
    // This key signs the device tokens that open "/ws"; the signer above makes the access tokens
    // for the HTTP requests.
    const std::string server_key = read_file(dir + "/server_key.pem");

    // The writer with its board and note; the other identity with its own.
    Identity writer = add_identity(*pool, "writer");
    Uuid board = add_board(*pool, writer.id);
    Uuid note = add_note(*pool, board);
    // No share is ever made for this identity's board; only the writer's board is shared with the
    // readers.
    Identity other = add_identity(*pool, "other");
    Uuid other_board = add_board(*pool, other.id);
    Uuid other_note = add_note(*pool, other_board);
    // Each access token is issued once and used to the end, so the quiet and loaded periods
    // together must fit within its lifetime.
    auto writer_token = kuv::bench::token_for(*signer, writer.id, writer.device);
    auto other_token = kuv::bench::token_for(*signer, other.id, other.device);
    if (!writer_token || !other_token) fail("token");

    // The readers' device tokens: one identity each, or all the writer's.
    std::vector<std::string> device_tokens;
    for (int i = 0; i < readers; ++i) {
        // Under "sockets" this copy is kept, so all the tokens name the writer's own identity and
        // device. Under "shared" it is replaced by a new identity that is given a share of the
        // board.
        Identity reader = writer;
        if (load == "shared") {
            reader = add_identity(*pool, "reader-" + std::to_string(i));
            check(pool->run(kuv::storage::insert_board_share, board.to_string(),
                            writer.id.to_string(), reader.id.to_string()),
                  "share");
        }
        auto t = kuv::api::sign_device_jwt(
            kuv::api::DeviceClaims::create(reader.device.to_string(), reader.id.to_string()),
            server_key);
        if (!t) fail("device token");
        device_tokens.push_back(*t);
    }

    asio::io_context io;
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(host, port);

    // The other identity's MCP session.
    Http other_http(io, endpoints, hostport);
    // The initialize call has to come first: the session id in its answer's header goes with every
    // later tool call. A failed connection leaves that header empty and is caught by the same
    // check.
    auto init = other_http.ask(
        http::verb::post, "/mcp", *other_token,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
        R"("2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    std::string session(init["Mcp-Session-Id"]);
    if (session.empty()) fail("no MCP session: " + init.body());
    if (other_http
            .ask(http::verb::post, "/mcp", *other_token,
                 R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session)
            .result_int() != 202)
        fail("initialized notification refused");

    // Quiet: nothing else runs.
    std::atomic<bool> stop{false};
    // Written on the timing thread and read by main only after the join.
    OtherTimes quiet;
    {
        std::thread t([&] {
            quiet = time_other(other_http, *other_token, other_board.to_string(),
                               other_note.to_string(), session, stop);
        });
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        t.join();
    }

    // The readers, read on a thread of their own.
    std::vector<std::shared_ptr<Reader>> all;
    int refused = 0;
    for (const auto& token : device_tokens) {
        auto r = std::make_shared<Reader>(io);
        asio::connect(r->ws.next_layer(), endpoints);
        beast::error_code ec;
        // The error code alone does not tell which status refused the upgrade, so the answer is
        // taken as well.
        websocket::response_type res;
        r->ws.handshake(res, hostport, "/ws?token=" + token, ec);
        // Only a 429 counts as a refusal, and such a socket never joins `all`, so its frames are
        // not expected later. Any other failed handshake ends the run.
        if (ec && res.result_int() == 429) {
            ++refused;
            continue;
        }
        if (ec) fail("reader: " + ec.message() + " " + std::to_string(res.result_int()));
        all.push_back(r);
    }
    // The first reads are queued before the thread starts, because io.run returns at once when it
    // has no work. From then on the streams and arrivals belong to that thread.
    for (const auto& r : all) read_on(r);
    std::thread reading([&io] { io.run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // During: the writer at its pace, the other identity timed beside it, threads sampled.
    stop = false;
    // Starts from a count taken with all readers connected and no edit sent yet.
    std::atomic<int> max_threads{threads_of(pid)};
    std::vector<Clock::time_point> sent;
    OtherTimes during;
    {
        std::thread sampler([&] {
            while (!stop.load()) {
                // Only the sampler writes this value while it runs, so a separate load and store
                // lose nothing. Peaks shorter than the 100 ms between samples can be missed.
                max_threads = std::max(max_threads.load(), threads_of(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // A context apart from the readers' one, and never run: both connections on it use
        // blocking calls only.
        asio::io_context writer_io;
        Http writer_http(writer_io, endpoints, hostport);
        std::thread timing([&] {
            // A new connection with the same MCP session, since the session goes by its header and
            // not by the socket.
            Http h(writer_io, endpoints, hostport);
            during = time_other(h, *other_token, other_board.to_string(), other_note.to_string(),
                                session, stop);
        });
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        const std::string target = "/notes/" + note.to_string();
        for (long i = 0; Clock::now() < end; ++i) {
            // Edit i is due at start + i / rate, counted from the start and not from the edit
            // before, so a slow answer does not shift the schedule: overdue edits go out at once
            // until the writer has caught up. At rate 2 for 3 seconds, with quick answers, edits
            // go out at 0, 0.5 and so on up to 3.0, 7 in all, because the end is checked before
            // the sleep.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(i / rate)));
            // Stamped before the request goes out, so lateness includes the server's handling of
            // the PATCH. There is one entry per edit, in order.
            sent.push_back(Clock::now());
            // The remainder keeps the position within 0 to 999 while still changing it from one
            // edit to the next.
            auto res = writer_http.ask(http::verb::patch, target, *writer_token,
                                       "{\"position\":" + std::to_string(i % 1000) + "}");
            if (res.result_int() != 200) fail("PATCH answered " + std::to_string(res.result_int()));
        }
        // The timing thread still finishes its current round; `during` and the highest thread
        // count are final only after the two joins.
        stop = true;
        timing.join();
        sampler.join();
    }
    // Up to 30 s for the last frames.
    auto settle_until = Clock::now() + std::chrono::seconds(30);
    // Counts on the reading thread, which appends to the arrivals without a lock, and waits for
    // the result, so the references the handler holds stay valid. A reader is finished when it has
    // a frame for every edit or is closed, since a closed one will get no more.
    auto all_in = [&] {
        std::promise<std::size_t> done;
        asio::post(io, [&] {
            std::size_t n = 0;
            for (const auto& r : all) n += r->closed || r->arrivals.size() >= sent.size();
            done.set_value(n);
        });
        return done.get_future().get() == all.size();
    };
    while (Clock::now() < settle_until && !all_in())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Taken while the readers' sockets are still open on this side.
    int max_threads_after = threads_of(pid);
    // Stopping drops the pending reads without running their handlers, so readers still open here
    // are not marked closed. After the join, main may read the arrivals directly.
    io.stop();
    reading.join();

    // The k-th frame of a reader is the k-th edit (one writer, one at a time).
    std::vector<double> late;
    long missing = 0;
    int closed = 0;
    for (const auto& r : all) {
        closed += r->closed.load();
        // With 200 edits, a reader closed after 150 frames adds 150 lateness values and 50 missing
        // ones.
        for (std::size_t k = 0; k < sent.size(); ++k) {
            if (k >= r->arrivals.size()) {
                ++missing;
                continue;
            }
            late.push_back(
                std::chrono::duration<double, std::milli>(r->arrivals[k] - sent[k]).count());
        }
    }
    // How many times slower the median became under load: 2 ms quiet and 5 ms during gives 2.5. A
    // quiet median of 0, as with no samples, gives 0 instead of a division by zero.
    auto ratio = [](const std::vector<double>& d, const std::vector<double>& q) {
        double base = pick(q, 0.5);
        return base > 0 ? pick(d, 0.5) / base : 0;
    };
    // Pairs with a slash are the quiet median, then the one under load. Lateness is pooled over
    // all readers and edits, and its maximum is guarded because an empty list has no element to
    // point to.
    std::printf(
        "load=%s readers=%zu refused=%d edits=%zu rate=%.0f late_p50_ms=%.1f late_p99_ms=%.1f "
        "late_max_ms=%.1f missing=%ld closed=%d threads_max=%d threads_after=%d "
        "post_ms=%.2f/%.2f post_x=%.2f get_ms=%.2f/%.2f get_x=%.2f tool_ms=%.2f/%.2f "
        "tool_x=%.2f health_ms=%.2f/%.2f health_x=%.2f\n",
        load.c_str(), all.size(), refused, sent.size(), rate, pick(late, 0.5), pick(late, 0.99),
        late.empty() ? 0 : *std::ranges::max_element(late), missing, closed, max_threads.load(),
        max_threads_after, pick(quiet.post, 0.5), pick(during.post, 0.5),
        ratio(during.post, quiet.post), pick(quiet.get, 0.5), pick(during.get, 0.5),
        ratio(during.get, quiet.get), pick(quiet.tool, 0.5), pick(during.tool, 0.5),
        ratio(during.tool, quiet.tool), pick(quiet.health, 0.5), pick(during.health, 0.5),
        ratio(during.health, quiet.health));
    // Missing frames, closed readers and refusals are results to report, so they do not change the
    // exit code.
    return 0;
}
