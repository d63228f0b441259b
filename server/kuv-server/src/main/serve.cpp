/*
 * Brings the server up as a chain of steps, each returning its value or an error text; the first
 * error ends the chain and goes to the caller. Command line and environment are settled before the
 * disk is touched, and the resulting limits are handed down to the database, the blocking pool,
 * the MCP endpoint and the HTTP server. Database, keys and blob store then feed one shared
 * AppState, which both the router and the pool-key function hold. The listener opens last, so no
 * request arrives before the state is complete.
 */
#include "main/serve.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "kuv/api/caller_key.hpp"
#include "kuv/api/ops/removals.hpp"
#include "kuv/api/routes.hpp"
#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/http/server.hpp"
#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/heap.hpp"
#include "kuv/platform/known_folder.hpp"
#include "kuv/platform/log.hpp"
#include "kuv/storage/disk_full.hpp"
#include "kuv/storage/migrations.hpp"
#include "kuv/storage/startup_schema.hpp"
#include "main/bootstrap.hpp"
#include "main/key_files.hpp"
#include "main/limits_setting.hpp"
#include "mcp/mcp_service.hpp"
#include "oauth/routes.hpp"

namespace kuv::server {
namespace fs = std::filesystem;

std::string display_host_url(const std::optional<std::string>& public_url, std::string_view bind) {
    if (public_url) return *public_url;
    std::string host(bind);
    // The replacement is 9 characters long, so the search resumes right behind it and never looks
    // again at text it has just written.
    for (std::size_t at = host.find("0.0.0.0"); at != std::string::npos;
         at = host.find("0.0.0.0", at + 9))
        host.replace(at, 7, "127.0.0.1");
    return "http://" + host;
}

std::string settle_bind(const std::string& bind, std::optional<std::uint16_t> port) {
    if (!port) return bind;
    return bind.substr(0, bind.find(':')) + ":" + std::to_string(*port);
}

// Splits the text into host and port by hand, then lets from_chars and make_address judge the
// parts. Every failure gives the same message, so callers cannot tell a bad port from a bad host.
std::expected<boost::asio::ip::tcp::endpoint, std::string> parse_socket_address(
    std::string_view text) {
    const std::string bad = "invalid socket address syntax";
    std::string_view host, port;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        // The bracket must be closed and followed directly by a colon. The size test comes before
        // the index, so that "[::1]" without a port is refused instead of read past its end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::unexpected(bad);
        // For "[::1]:80" the bracket closes at index 4: the host is the 3 characters from index 1,
        // "::1", and the port starts at index 6, "80".
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.find(':');
        // A second colon means an IPv6 address without brackets, where the end of the address and
        // the start of the port cannot be told apart.
        if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
            return std::unexpected(bad);
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    std::uint16_t p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // from_chars stops at the first character it cannot use, so the end is compared too: "80x"
    // parses as 80 but leaves the "x". A port of 65536 does not fit 16 bits and comes back as an
    // error. Port 0 passes.
    if (ec != std::errc() || end != port.data() + port.size() || port.empty())
        return std::unexpected(bad);
    boost::system::error_code aec;
    auto address = boost::asio::ip::make_address(std::string(host), aec);
    if (aec || (text.starts_with('[') != address.is_v6())) return std::unexpected(bad);
    return boost::asio::ip::tcp::endpoint(address, p);
}

namespace {

// Writes the form parse_socket_address reads, with brackets around IPv6 so that the port stays
// distinct from the address.
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& e) {
    if (e.address().is_v6()) return "[" + e.address().to_string() + "]:" + std::to_string(e.port());
    return e.address().to_string() + ":" + std::to_string(e.port());
}

// Makes missing parents as well, and a directory that already exists is no error, so a restart
// passes through here unchanged. The error_code overload turns a failure into text naming the
// path, where the other would throw.
std::expected<void, std::string> create_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(dir.string() + ": " + ec.message());
    return {};
}

// What the command line and KUV_LIMITS settle, checked before anything is written, so that a
// typo leaves no half-made data directory behind.
struct Settings {
    // The address as text after the port option is applied; serve derives the public URL from it
    // when none is given.
    std::string bind;
    boost::asio::ip::tcp::endpoint address;
    platform::Limits limits;
};

// Touches no file: it only reads the arguments and the environment. An unset KUV_LIMITS is passed
// on as empty text, because a string_view must not be built from a null pointer. With both a bad
// address and bad limits, the address is the one reported.
std::expected<Settings, std::string> settle(const ServeArgs& args) {
    std::string bind = settle_bind(args.bind, args.port);
    auto address = parse_socket_address(bind);
    if (!address) return std::unexpected(address.error());
    const char* limits_text = std::getenv("KUV_LIMITS");
    auto limits = parse_limits(limits_text ? limits_text : "");
    if (!limits) return std::unexpected(limits.error());
    return Settings{std::move(bind), *address, *limits};
}

// The key files live under `dir` whatever the options say; only `db` and `blobs` can be moved
// elsewhere.
struct DataPaths {
    fs::path dir, db, blobs;
};

std::expected<DataPaths, std::string> make_data_dirs(const ServeArgs& args) {
    // Without a user data folder the data goes to "kuv" under the working directory, so the place
    // then depends on where the program is started.
    fs::path dir = platform::user_data_folder().value_or(fs::path(".")) / "kuv";
    // Made even when both the database and the blobs have paths of their own, because load_keys
    // and bootstrap are given this directory.
    if (auto r = create_dir(dir); !r) return std::unexpected(r.error());
    fs::path db = args.db ? fs::path(*args.db) : dir / "kuv.db";
    fs::path blobs = args.blobs ? fs::path(*args.blobs) : dir / "blobs";
    if (auto r = create_dir(blobs); !r) return std::unexpected(r.error());
    return DataPaths{std::move(dir), std::move(db), std::move(blobs)};
}

struct Database {
    storage::Pool pool;
    std::int64_t schema_version;
};

// Opens the database, brings its schema up to date and adds the start-up tables.
std::expected<Database, std::string> open_database(const fs::path& path,
                                                   const platform::Limits& limits) {
    // Each step needs the one before: the migrations run on the new pool, and the start-up tables
    // are added only to a migrated schema. A failure at any of them returns before the pool is
    // handed out.
    auto log = platform::log_for();
    auto pool =
        storage::connect_pool("sqlite://" + path.string(), {.caller_share = limits.caller_share});
    if (!pool) return std::unexpected(pool.error().display());
    auto versions = storage::run_migrations(*pool);
    if (!versions) return std::unexpected(versions.error().display());
    auto [before, after] = *versions;
    // The two versions are those before and after the run; equal ones mean that nothing was
    // applied.
    if (after > before)
        log->info("migrations applied from={} to={}", before, after);
    else
        log->info("schema up to date version={}", after);
    if (auto r = storage::ensure_startup_schema(*pool); !r)
        return std::unexpected(r.error().display());
    // The version after the migrations travels with the pool, and serve puts it into the state.
    return Database{std::move(*pool), after};
}

// Three keys with separate uses: `server` goes to the state and to bootstrap, `identity` gives its
// secret to the state and its public half to bootstrap, and `oauth` is used only to build the
// token signer.
struct Keys {
    PemKeyPair server;
    IdentityKey identity;
    PemKeyPair oauth;
};

// The first failure stops the loading, and key files made before it stay on disk; the next start
// goes through the same load-or-create calls.
std::expected<Keys, std::string> load_keys(const fs::path& data_dir) {
    auto server_key = load_or_create_pem_key(data_dir / "server_key.pem");
    if (!server_key) return std::unexpected(server_key.error());
    auto identity_key = load_or_create_identity_key(data_dir);
    if (!identity_key) return std::unexpected(identity_key.error());
    auto oauth_key = load_or_create_pem_key(data_dir / "oauth_signing_key.pem");
    if (!oauth_key) return std::unexpected(oauth_key.error());
    return Keys{std::move(*server_key), *identity_key, std::move(*oauth_key)};
}

// Settings an operator should see named at start-up, because they weaken or change a bound.
void warn_of_settings(const ServeArgs& args, const platform::Limits& limits) {
    // Only logs and changes nothing, so a start with unusual settings goes on. When every limit
    // has its default the text is empty and no limits line appears.
    auto log = platform::log_for();
    if (auto changed = changed_limits(limits); !changed.empty())
        log->warn("limits differ from their defaults via KUV_LIMITS: {}", changed);
    if (args.legacy_device_tokens)
        log->warn(
            "legacy device JWT acceptance is ENABLED via --legacy-device-tokens; monitor logs for "
            "deprecation warnings and remove this flag once all clients have migrated to OAuth");
}

// The blob store, cleared of the temporary files of uploads cut short by a kill: nothing else
// removes them.
std::shared_ptr<storage::LocalBlobStore> open_blobs(const fs::path& dir) {
    auto log = platform::log_for();
    // Called before the listener opens, so no upload of this process is under way while the
    // leftovers are removed. A failed removal is only a warning, since old files cost room but do
    // not keep the server from working.
    auto blobs = std::make_shared<storage::LocalBlobStore>(dir);
    if (auto stale = blobs->remove_stale_uploads(); !stale)
        log->warn("stale upload files not removed error={}", stale.error().display());
    else if (*stale > 0)
        log->info("stale upload files removed count={}", *stale);
    return blobs;
}

// The REST routes, the OAuth server's and "/mcp", in one router.
std::shared_ptr<const http::Router> assemble_routes(
    const std::shared_ptr<const api::AppState>& state, const platform::Limits& limits) {
    // The router can be changed only in here: routes are added through the non-const pointer, and
    // the caller gets it as const, so the set is fixed before the server starts.
    auto router = std::make_shared<http::Router>(api::api_routes(state));
    oauth::add_oauth_routes(*router, state);
    mount_mcp(*router, state, transport_limits(limits));
    return router;
}

std::expected<http::ServerOptions, std::string> connection_options(
    const ServeArgs& args, const platform::Limits& limits,
    std::shared_ptr<platform::BlockingPool> blocking,
    const std::shared_ptr<const api::AppState>& state) {
    // Starts from the options the limits give and adds what they do not carry: the trusted
    // proxies, the shared pool and the function that gives a request its pool key.
    auto options = server_options(limits);
    std::string proxies;
    for (const std::string& proxy : args.trusted_proxies) {
        // The first proxy entry that cannot be added ends the start-up with its error, so the
        // server never runs with part of the list.
        if (auto added = options.trusted_proxies.add(proxy); !added)
            return std::unexpected(added.error());
        // Collected only for the log line: entries "a" and "b" give "a,b", and an empty list logs
        // nothing.
        proxies += (proxies.empty() ? "" : ",") + proxy;
    }
    if (!proxies.empty())
        platform::log_for()->info(
            "client addresses forwarded by trusted proxies are believed proxies={}", proxies);
    options.blocking = std::move(blocking);
    // The lambda holds its own shared pointer to the state, so the state lives at least as long as
    // the options, and then the server, that carry the function.
    options.pool_key = [state](const http::Request& request) {
        return api::caller_key(*state, request);
    };
    return options;
}

// Said listening only once the listener listens, so that a client told so finds it there.
std::expected<void, std::string> listen_and_serve(const boost::asio::ip::tcp::endpoint& address,
                                                  std::shared_ptr<const http::Router> router,
                                                  http::ServerOptions options) {
    http::Server server(std::move(router), std::move(options));
    auto bound = server.listen(address);
    if (!bound) return std::unexpected(bound.error().message());
    // Logs the endpoint listen returned, not the one asked for.
    platform::log_for()->info("kuv-server listening addr={}", endpoint_text(*bound));
    // Holds the calling thread until the server stops; the router and options moved into `server`
    // live until then.
    server.run();
    return {};
}

}  // namespace

// The order of the steps matters: `limits` refers into `settings`, which must stay alive to the
// end, and everything a step reads has been settled by an earlier one.
std::expected<void, std::string> serve(ServeArgs args) {
    auto settings = settle(args);
    if (!settings) return std::unexpected(settings.error());
    const platform::Limits& limits = settings->limits;
    // Before the first write (the migrations may write).
    storage::disk_full_watch().settle_after(std::chrono::milliseconds(limits.disk_room_ms));

    auto paths = make_data_dirs(args);
    if (!paths) return std::unexpected(paths.error());
    auto db = open_database(paths->db, limits);
    if (!db) return std::unexpected(db.error());
    auto keys = load_keys(paths->dir);
    if (!keys) return std::unexpected(keys.error());
    std::string public_url = display_host_url(args.public_url, settings->bind);
    // The same URL goes to the signer here and to the state below, so the two must not be derived
    // separately.
    auto signer =
        auth::OAuthSigner::from_ed25519_pem(keys->oauth.private_pem, public_url, public_url);
    if (!signer) return std::unexpected(signer.error());
    warn_of_settings(args, limits);

    // One pool for all blocking work: the handlers that may block (with the blob store's file
    // calls inside them) and the event stream's permission checks.
    auto blocking = std::make_shared<platform::BlockingPool>(
        limits.pool_threads, std::chrono::milliseconds(limits.pool_idle_ms),
        std::chrono::milliseconds(limits.pool_growth_ms), limits.caller_share);
    auto blobs = open_blobs(paths->blobs);
    // Needs the migrated database and the loaded keys, and must come before the state, which
    // stores the identity it returns.
    auto local_identity =
        bootstrap(paths->dir, db->pool, keys->server.private_pem, keys->identity.public_key);
    if (!local_identity) return std::unexpected(local_identity.error());
    // Built once; from here on only read.
    auto state = std::make_shared<const api::AppState>(api::AppState::Options{
        .pool = db->pool,
        .blobs = blobs,
        .server_key_pem = keys->server.private_pem,
        .server_public_key_pem = keys->server.public_pem,
        .identity_key = keys->identity.secret,
        .public_url = public_url,
        .schema_version = db->schema_version,
        .blocking = blocking,
        .local_identity = *local_identity,
        .oauth_signer = std::make_shared<const auth::OAuthSigner>(std::move(*signer)),
        .open_registration = args.open_registration,
        .legacy_device_tokens = args.legacy_device_tokens,
        .limits = limits,
    });
    // Deletions a crash or a restart left unfinished: sealed already, so they only take room.
    api::ops::take_up_removals(*state);
    auto router = assemble_routes(state, limits);
    // Gets the same pool object as the state, so request handling and the state's own blocking
    // work share its threads and limits.
    auto options = connection_options(args, limits, blocking, state);
    if (!options) return std::unexpected(options.error());

    // The server runs for long: a burst of large bodies must not leave the heap at its peak.
    platform::keep_heap_thresholds();
    return listen_and_serve(settings->address, std::move(router), std::move(*options));
}

}  // namespace kuv::server
