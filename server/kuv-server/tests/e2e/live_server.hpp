#pragma once
// End-to-end tests speak to the real `kuv-server` binary: it runs on a free loopback port with a
// temporary data directory (XDG_DATA_HOME and HOME point into it), and tests use plain HTTP/1.1,
// HTTP/2 (through curl) and WebSocket clients against it. Callers are made by writing an identity
// and a device straight into the server's database and signing an access token with its key file.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kuv/storage/pool.hpp"

namespace kuv::testing {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case; last value wins
    std::string body;

    nlohmann::json json() const { return nlohmann::json::parse(body); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Caller {
    std::string identity_id;
    std::string device_id;
    std::string token;  // an OAuth access token
    HeaderList auth() const { return {{"Authorization", "Bearer " + token}}; }
};

class WsClient;

// A new empty directory under the system's temporary one, named as those `LiveServer` makes
// itself: the `home` of servers started one after another on the same data. The test removes it.
std::filesystem::path new_data_home();

class LiveServer {
  public:
    // Starts `kuv-server serve --bind 127.0.0.1:<free port>` plus `extra_args`, and waits until
    // "/health" answers.
    // With `home`, that directory is used and kept afterwards (for a second start on it).
    // With `first_port`, that port is tried first (for tests of this fixture).
    // `extra_env` ("NAME=value") is added to the server's environment.
    explicit LiveServer(std::vector<std::string> extra_args = {}, std::filesystem::path home = {},
                        std::optional<std::uint16_t> first_port = std::nullopt,
                        std::vector<std::string> extra_env = {});
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The directory given as XDG_DATA_HOME; the server's data directory is data_home()/"kuv".
    const std::filesystem::path& data_home() const { return home_; }
    std::filesystem::path data_dir() const { return home_ / "kuv"; }
    std::string log() const;

    // One request on a fresh connection.
    HttpReply request(std::string_view method, std::string_view target, std::string_view body = {},
                      const HeaderList& headers = {}) const;
    // The same from another local address (any of 127.0.0.0/8), which the server sees as the
    // peer: a client elsewhere, or a proxy.
    HttpReply request_from(std::string_view source, std::string_view method,
                           std::string_view target, std::string_view body = {},
                           const HeaderList& headers = {}) const;
    HttpReply get(std::string_view target, const HeaderList& headers = {}) const {
        return request("GET", target, {}, headers);
    }
    // JSON bodies with "Content-Type: application/json".
    HttpReply send_json(std::string_view method, std::string_view target,
                        const nlohmann::json& body, const HeaderList& headers = {}) const;

    // An identity with one device, written to the database, and an access token for it.
    Caller make_caller(const std::string& friendly_name, const std::string& scope = "*");
    // An access token for the caller's identity and device with the given scope text.
    std::string access_token(const Caller& caller, std::string_view scope) const;
    // A device token (signed with "server_key.pem") for the caller's device.
    std::string device_token(const Caller& caller) const;
    // The server's database, opened by the test itself.
    const storage::Pool& db();
    // Reads the server's database beside it, on the test's own connections: `read(conn)` (giving
    // a storage::Result) runs again while the file is busy (the server commits, or another program
    // holds it past SQLite's wait), for at most `within`. Any other failure, or a file busy all
    // that time, throws and so fails the test: no caller takes a failed read for a value.
    template <class F>
    auto read_db(F&& read, std::chrono::milliseconds within = std::chrono::seconds(120)) ->
        typename std::invoke_result_t<F&, storage::Connection&>::value_type;
    // Waits (at most `within`) until no deletion is left half done: a deletion answers once it is
    // final and removes what it left in steps after. False when some is still left.
    bool removals_done(std::chrono::milliseconds within = std::chrono::seconds(20));

    WsClient websocket(const std::string& target) const;

    // Ends the server at once with SIGKILL, as a crash would (the destructor then only cleans
    // up): for tests of what a restart finds.
    void kill_now();

  private:
    void spawn(const std::vector<std::string>& extra_args);
    // True once this server answers on its port; false when it ended because the port was
    // taken by someone else.
    bool await_ready(std::chrono::steady_clock::time_point deadline);
    void stop();

    std::filesystem::path home_;
    bool owns_home_ = true;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::optional<storage::Pool> db_;
    std::vector<std::string> extra_env_;
};

template <class F>
auto LiveServer::read_db(F&& read, std::chrono::milliseconds within) ->
    typename std::invoke_result_t<F&, storage::Connection&>::value_type {
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        auto r = db().run(read);
        if (r) return std::move(*r);
        if (r.error().kind() != storage::StorageError::Kind::Busy ||
            std::chrono::steady_clock::now() >= until)
            throw std::runtime_error("a read beside the server failed: " + r.error().display());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A blocking WebSocket client for tests.
class WsClient {
  public:
    WsClient(std::uint16_t port, const std::string& target);
    ~WsClient();
    WsClient(WsClient&&) noexcept;
    // The handshake's HTTP status (101 when upgraded) and, when refused, the answer's body.
    int handshake_status() const { return status_; }
    const std::string& refusal_body() const { return refusal_body_; }
    // The next text message, or none when nothing arrives in time or the connection ended.
    std::optional<std::string> read_text(std::chrono::milliseconds timeout);
    void send_text(const std::string& text);
    // Sends a ping and waits for the pong; true when it came in time. The client is not usable
    // afterwards (ending the wait for the pong ends its read).
    bool ping_answered(std::chrono::milliseconds timeout);
    // Starts the close handshake and waits for the server's close frame; true when it came.
    bool close();
    // The code and reason of the close frame the server sent, once a read has ended on it; code
    // 0 when none came.
    std::pair<int, std::string> close_reason() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int status_ = 0;
    std::string refusal_body_;
};

// Path of the built `kuv-server` binary.
std::string server_binary();

// Runs a command and gives its standard output (for curl and the binary's own commands).
std::string run_capture(const std::string& command, int* exit_status = nullptr);

}  // namespace kuv::testing
