/*
 * Runs the server binary as a child process over a data directory and gives tests HTTP, WebSocket
 * and database access to it. The constructor picks a port, spawns the child and waits until that
 * very process listens and answers /health; if the port was lost to another process, it restores
 * the directory and tries elsewhere. Callers are then written straight into the server's database,
 * and their tokens are signed with key files from its data directory. pid_ is the shared state: it
 * is above zero while there is a child to signal and wait for, and -1 once that child is reaped.
 */
#include "live_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kuv/api/device_token.hpp"
#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/removals.hpp"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace kuv::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

std::string server_binary() {
    return KUV_SERVER_BIN;
}

// Runs the command through the shell, so callers must quote their arguments. Standard output is
// captured; standard error still goes to the test's own.
std::string run_capture(const std::string& command, int* exit_status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed: " + command);
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // Waits for the command to end, which is why the output is read to its end first: a command
    // blocked on a full pipe would never finish. A command killed by a signal is reported as -1.
    int status = ::pclose(p);
    if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

namespace {

// A loopback port that no socket is bound to, below the range the system hands out to client
// sockets: a port from that range (what binding port 0 gives) may be taken by any connection a
// load tool opens meanwhile, before the server binds it.
std::uint16_t free_port() {
    // If the file cannot be opened, the read leaves this default in place.
    unsigned low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    // Keeps the span low - 10000 above 1000. With low at 10000 the remainder below would divide by
    // zero, and under that the unsigned subtraction would wrap.
    if (low <= 11000) low = 61000;
    asio::io_context io;
    for (int i = 0; i < 100; ++i) {
        std::array<std::uint8_t, 2> r{};
        platform::fill_random(r);
        // Two random bytes are folded into 10000 up to low - 1. With low at 32768 the span is
        // 22768: bytes 0x12 0x34 are 4660 and give port 14660, while 0xFF 0xFF are 65535, leave
        // 19999 and give 29999.
        const auto port = static_cast<std::uint16_t>(10000 + (r[0] << 8 | r[1]) % (low - 10000));
        tcp::acceptor a(io);
        boost::system::error_code ec;
        a.open(tcp::v4(), ec);
        // Binding is the test of whether the port is free. The socket closes when the function
        // returns, so the port is not reserved, and the caller must be ready to find it taken.
        if (!ec) a.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec) return port;
    }
    throw std::runtime_error("no free loopback port found");
}

// A file that cannot be opened reads as an empty string, with no error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether process `pid` holds the socket that listens on 127.0.0.1:`port`. A free port is only
// free when it is picked: another test's server may bind it first, and then that server would
// answer this test's requests (with other keys and another database) while ours fails to start.
bool listens_on(pid_t pid, std::uint16_t port) {
    std::set<std::string> inodes;
    std::error_code ec;
    fs::path proc = fs::path("/proc") / std::to_string(pid);
    // If the process is gone, the error code makes this loop empty instead of throwing, and the
    // answer is then false.
    for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
        std::error_code link_ec;
        std::string target = fs::read_symlink(fd.path(), link_ec).string();
        // A socket's link reads like "socket:[12345]". The prefix is 8 characters and the bracket
        // one more, so of these 14 characters the 5 from position 8 are the inode.
        if (!link_ec && target.starts_with("socket:[") && target.ends_with("]"))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    if (inodes.empty()) return false;
    // Lines of "sl local rem st queues timer retransmits uid timeout inode ...", addresses in hex
    // as the (little-endian) host stores them.
    std::ifstream table(proc / "net" / "tcp");
    std::string line;
    // Skips the line of column titles.
    std::getline(table, line);
    char wanted[16];
    // The address appears byte-reversed but the port does not: port 14660 is looked for as 3944.
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // 0A is the listening state. The inode is what ties the socket to our child; address and
        // port alone would also match another test's server.
        if (local == wanted && state == "0A" && inodes.contains(inode)) return true;
    }
    return false;
}

// Copies of the data directory as the test left it, so a start retried on another port begins
// from the same files as the first try.
void copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace

fs::path new_data_home() {
    // Six random bytes become twelve hex digits, so tests running side by side get directories of
    // their own.
    auto home =
        fs::temp_directory_path() / ("kuv-e2e-" + platform::hex_encode(platform::random_bytes(6)));
    fs::create_directories(home);
    return home;
}

LiveServer::LiveServer(std::vector<std::string> extra_args, fs::path home,
                       std::optional<std::uint16_t> first_port, std::vector<std::string> extra_env)
    : extra_env_(std::move(extra_env)) {
    // A directory given by the test is kept when the server goes, so a second LiveServer can start
    // from it. One made here is deleted by the destructor.
    owns_home_ = home.empty();
    home_ = owns_home_ ? new_data_home() : home;
    fs::create_directories(home_);
    fs::path before = home_;
    // The suffix is added to the directory's name, which puts the copy beside it. Inside, it would
    // be copied into itself and wiped along with the rest on a retry.
    before += ".before-start";
    std::error_code ec;
    fs::remove_all(before, ec);
    copy_tree(home_, before);

    constexpr int kAttempts = 10;
    // Each start has its own time: under the sanitizers on a loaded machine one start alone can
    // take many seconds, and a retry after a taken port must not inherit what the first used.
    constexpr auto kStartTime = std::chrono::seconds(60);
    try {
        for (int attempt = 1;; ++attempt) {
            // A port asked for by the test is tried once; after a clash the retries use random
            // ones.
            port_ = attempt == 1 && first_port ? *first_port : free_port();
            spawn(extra_args);
            // False means that the port was taken, the one failure worth another try. Others throw
            // and end the loop.
            if (await_ready(std::chrono::steady_clock::now() + kStartTime)) break;
            // Another process took the port between picking it and binding it: start again
            // elsewhere, from the files as they were.
            if (attempt == kAttempts)
                throw std::runtime_error("kuv-server found every port it tried taken: " + log());
            // What is inside goes, not the directory: it may be a file system's mount point.
            for (const auto& entry : fs::directory_iterator(home_)) fs::remove_all(entry.path());
            copy_tree(before, home_);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the child and the
        // directories have to be cleared up here.
        stop();
        fs::remove_all(before, ec);
        if (owns_home_) fs::remove_all(home_, ec);
        throw;
    }
    fs::remove_all(before, ec);
}

void LiveServer::spawn(const std::vector<std::string>& extra_args) {
    std::vector<std::string> args = {server_binary(), "serve", "--bind",
                                     "127.0.0.1:" + std::to_string(port_)};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    // argv holds pointers into the strings of args, and envp below does the same with env_store,
    // so neither vector may change before the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        // Drops the variables that would let the developer's own directories and settings reach
        // the server. All but the last are set again below; that one stays unset unless extra_env_
        // brings it.
        if (kv.starts_with("XDG_DATA_HOME=") || kv.starts_with("HOME=") ||
            kv.starts_with("KUV_LOG=") || kv.starts_with("NO_COLOR=") ||
            kv.starts_with("RUVECTOR_BIN="))
            continue;
        env_store.emplace_back(kv);
    }
    env_store.push_back("XDG_DATA_HOME=" + home_.string());
    env_store.push_back("HOME=" + home_.string());
    env_store.push_back("KUV_LOG=info");
    env_store.push_back("NO_COLOR=1");
    env_store.insert(env_store.end(), extra_env_.begin(), extra_env_.end());
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log_path = (home_ / "server.log").string();
    // Opens the log as standard output and empties it, so a message from an earlier start cannot
    // be mistaken for this one's.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Must follow the open: it points standard error at whatever descriptor 1 is by then.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error instead of setting errno, and pid_ is unspecified after a
    // failure. The reset keeps stop() from signalling a process that is not ours.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + args[0]);
    }
}

// Returns true when the server answers and false when it exited because its port was taken. Any
// other exit, or reaching the deadline, throws with the log in the message.
bool LiveServer::await_ready(std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        // "/health" counts only once the port is known to be ours.
        if (listens_on(pid_, port_)) {
            try {
                // The request can still fail while the server is starting up; the exception is
                // swallowed and the loop asks again.
                if (get("/health").status == 200) return true;
            } catch (const std::exception&) {
            }
        }
        int status = 0;
        // WNOHANG makes this return 0 while the child runs. Once it returns the pid, the child is
        // reaped and the number may be reused, so it is forgotten at once.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::string text = log();
            // The retry hangs on this wording in the server's log; with another message a taken
            // port would be treated as a failed start.
            if (text.find("already in use") != std::string::npos) return false;
            throw std::runtime_error("kuv-server exited at start-up: " + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("kuv-server did not answer /health: " + log());
}

void LiveServer::stop() {
    // Makes a second call do nothing. It also matters for the -1 left by a reaped child, since
    // kill with -1 signals every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // The wait has no time limit, so the server's shutdown is finished when stop() returns.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

bool LiveServer::removals_done(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        // The table is read before the clock is checked, so even a limit of zero gets one look.
        if (read_db(storage::fetch_removals).empty()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// SIGKILL cannot be caught, so the server runs no shutdown code and the data directory stays as it
// was at that moment, ready for tests of a restart.
void LiveServer::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

LiveServer::~LiveServer() {
    // Our own database connections are dropped first, before the server stops and the files are
    // deleted.
    db_.reset();
    stop();
    std::error_code ec;
    if (owns_home_) fs::remove_all(home_, ec);
}

std::string LiveServer::log() const {
    return slurp(home_ / "server.log");
}

HttpReply LiveServer::request(std::string_view method, std::string_view target,
                              std::string_view body, const HeaderList& headers) const {
    return request_from("127.0.0.1", method, target, body, headers);
}

// Opens a new connection for each request, so replies never depend on one made earlier. The source
// address decides which client the server sees.
HttpReply LiveServer::request_from(std::string_view source, std::string_view method,
                                   std::string_view target, std::string_view body,
                                   const HeaderList& headers) const {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(30));
    // The socket must be open before it can be bound, and bound before it connects. Port 0 lets
    // the system choose the local port.
    stream.socket().open(tcp::v4());
    stream.socket().bind(tcp::endpoint(asio::ip::make_address(std::string(source)), 0));
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    bhttp::request<bhttp::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
    // insert keeps several headers of the same name, where set would replace the earlier one.
    for (auto& [k, v] : headers) req.insert(k, v);
    req.body() = std::string(body);
    // Sets Content-Length from the body, so a POST with nothing to send states a length of zero.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
        req.prepare_payload();
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // Beast's default limit for responses is lower, and a body above the limit makes the read
    // fail.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD reply may state a length but has no body; without this the read would wait for bytes
    // that never come.
    if (method == "HEAD") parser.skip(true);
    bhttp::read(stream, buffer, parser);
    auto& res = parser.get();
    HttpReply reply;
    reply.status = static_cast<int>(res.result_int());
    for (auto& f : res) {
        std::string name(f.name_string());
        // Header names are lowercased so that tests can look them up in one spelling. The cast is
        // needed because tolower is undefined for negative values. If a name repeats, the last
        // value wins.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers[name] = std::string(f.value());
    }
    reply.body = std::move(res.body());
    // Errors are ignored here, as the server may have closed the connection first and the reply is
    // already complete.
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    return reply;
}

HttpReply LiveServer::send_json(std::string_view method, std::string_view target,
                                const nlohmann::json& body, const HeaderList& headers) const {
    HeaderList h = headers;
    h.emplace_back("Content-Type", "application/json");
    return request(method, target, body.dump(), h);
}

const storage::Pool& LiveServer::db() {
    // The pool is opened at the first call and kept until the destructor. It works on the same
    // file as the running server, so tests see what the server has committed.
    if (!db_) {
        auto p = storage::connect_pool("sqlite://" + (data_dir() / "kuv.db").string());
        if (!p) throw std::runtime_error(p.error().display());
        db_ = *p;
    }
    return *db_;
}

// Writes the identity and then its device directly, without going through the server's sign-up,
// and returns the ids with an access token for the given scope.
Caller LiveServer::make_caller(const std::string& friendly_name, const std::string& scope) {
    Caller c;
    auto identity = platform::Uuid::new_v4();
    auto device = platform::Uuid::new_v4();
    c.identity_id = identity.to_string();
    c.device_id = device.to_string();
    auto inserted = db().run(storage::insert_identity, c.identity_id, friendly_name);
    // Stops on a failed query as well as on one that ran but reported false.
    if (!inserted || !*inserted)
        throw std::runtime_error("cannot insert identity " + friendly_name);
    storage::Device d{device, identity,           std::string(64, '0'), std::string(64, 'a'),
                      "test", platform::now_utc()};
    if (auto r = db().run(storage::insert_device, d); !r)
        throw std::runtime_error(r.error().display());
    c.token = access_token(c, scope);
    return c;
}

std::string LiveServer::access_token(const Caller& caller, std::string_view scope) const {
    // Signing with the key from the server's own data directory is what lets the test issue tokens
    // without a login.
    auto signer = auth::OAuthSigner::from_ed25519_pem(slurp(data_dir() / "oauth_signing_key.pem"),
                                                      base_url(), base_url());
    if (!signer) throw std::runtime_error(signer.error());
    // Both ids must be valid UUIDs, as those written by make_caller are.
    auto token = signer->issue(*platform::Uuid::parse(caller.identity_id),
                               *platform::Uuid::parse(caller.device_id), "test-client", scope);
    if (!token) throw std::runtime_error(token.error());
    return token->token;
}

std::string LiveServer::device_token(const Caller& caller) const {
    // Device tokens are signed with a different key file than access tokens and take no scope.
    auto t = api::sign_device_jwt(api::DeviceClaims::create(caller.device_id, caller.identity_id),
                                  slurp(data_dir() / "server_key.pem"));
    if (!t) throw std::runtime_error(t.error().display());
    return *t;
}

// ---- WebSocket client ----

struct WsClient::Impl {
    // io comes first because ws is built on it and must be destroyed before it. As the struct sits
    // behind a pointer, moving a WsClient leaves that reference valid.
    asio::io_context io;
    beast::websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
};

WsClient::WsClient(std::uint16_t port, const std::string& target)
    : impl_(std::make_unique<Impl>()) {
    auto& s = beast::get_lowest_layer(impl_->ws);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    bhttp::response<bhttp::string_body> res;
    beast::error_code ec;
    // The form with an error code keeps a refused upgrade from throwing, so a test can check the
    // HTTP status. It is 101 when the upgrade succeeds; otherwise the reply's body is kept as
    // well.
    impl_->ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
    status_ = static_cast<int>(res.result_int());
    if (ec) refusal_body_ = res.body();
}

// Defined here, where Impl is complete, because destroying the unique_ptr needs the full type.
WsClient::~WsClient() = default;
WsClient::WsClient(WsClient&&) noexcept = default;

namespace {

// Beast's blocking calls ignore stream timeouts, so reads run asynchronously for a bounded time.
template <class Ws>
beast::error_code read_for(asio::io_context& io, Ws& ws, beast::flat_buffer& buffer,
                           std::chrono::milliseconds timeout) {
    beast::error_code result = asio::error::timed_out;
    bool done = false;
    ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
        result = ec;
        done = true;
    });
    // After an earlier run has used up its work the context counts as stopped, and run_for would
    // return at once without this.
    io.restart();
    io.run_for(timeout);
    if (!done) {
        // The handler writes to locals of this function, so it must have run before they go out of
        // scope. Cancelling ends the read and the second run delivers the handler; its "aborted"
        // result is then replaced by a timeout.
        beast::get_lowest_layer(ws).cancel();
        io.restart();
        io.run();
        result = asio::error::timed_out;
    }
    return result;
}

}  // namespace

std::optional<std::string> WsClient::read_text(std::chrono::milliseconds timeout) {
    // Reads append to the buffer, so without this the previous message would stand in front of the
    // new one.
    impl_->buffer.clear();
    // A timeout, a close by the server and a broken connection all come back as nullopt; after a
    // close, close_reason() tells more.
    if (read_for(impl_->io, impl_->ws, impl_->buffer, timeout)) return std::nullopt;
    return beast::buffers_to_string(impl_->buffer.data());
}

void WsClient::send_text(const std::string& text) {
    beast::error_code ec;
    impl_->ws.text(true);
    // A write error is not reported, so sending on a connection the server has closed does not
    // throw.
    impl_->ws.write(asio::buffer(text), ec);
}

bool WsClient::ping_answered(std::chrono::milliseconds timeout) {
    bool pong = false;
    // Beast handles control frames inside a read and reports them here. Cancelling ends that read
    // as soon as the pong is in, instead of waiting out the timeout.
    impl_->ws.control_callback([&](beast::websocket::frame_type kind, beast::string_view) {
        if (kind == beast::websocket::frame_type::pong) {
            pong = true;
            beast::get_lowest_layer(impl_->ws).cancel();
        }
    });
    beast::error_code ec;
    impl_->ws.ping({}, ec);
    if (ec) return false;
    // The pong is seen while reading; no data frame is expected.
    impl_->buffer.clear();
    read_for(impl_->io, impl_->ws, impl_->buffer, timeout);
    // The callback refers to the local pong and must be removed before the function returns.
    impl_->ws.control_callback();
    return pong;
}

bool WsClient::close() {
    beast::error_code result = asio::error::timed_out;
    bool done = false;
    // Sends the close frame and waits for the server's answer. The result is true only if the
    // exchange ends without an error within five seconds.
    impl_->ws.async_close(beast::websocket::close_code::normal, [&](beast::error_code ec) {
        result = ec;
        done = true;
    });
    impl_->io.restart();
    impl_->io.run_for(std::chrono::seconds(5));
    return done && !result;
}

std::pair<int, std::string> WsClient::close_reason() const {
    const auto& r = impl_->ws.reason();
    // The text is built from pointer and length, exactly as long as the reason that came with the
    // close frame.
    return {r.code, std::string(r.reason.data(), r.reason.size())};
}

WsClient LiveServer::websocket(const std::string& target) const {
    return WsClient(port_, target);
}

}  // namespace kuv::testing
