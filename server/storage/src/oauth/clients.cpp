/*
 * Stores OAuth clients and limits how many registered but unused ones can pile up. A client passes
 * through StoredClient, where its type is a word and its lists are JSON text, in both directions
 * between OAuthClient and the table. Registration adds the client to oauth_clients and to
 * kuv_oauth_unused_clients; mark_oauth_client_used takes it off the second list, which exempts it
 * from the clean-up that each registration performs first. Failures of SQL, JSON or unknown words
 * all come back as OAuthStoreError.
 */
#include "kuv/storage/oauth/clients.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"
#include "oauth_detail.hpp"
#include "row_columns.hpp"

namespace kuv::storage {
namespace {

using oauth_detail::lift;
using oauth_detail::lift_done;

OAuthResult<std::string> write_list(const std::vector<std::string>& list) {
    try {
        // An empty list is written as [], which read_list turns back into an empty list.
        return nlohmann::json(list).dump();
    } catch (const nlohmann::json::exception& e) {  // text that is not UTF-8
        return std::unexpected(OAuthStoreError(e.what()));
    }
}

OAuthResult<std::vector<std::string>> read_list(const std::string& text) {
    try {
        // Malformed JSON and JSON of the wrong shape, such as an object or [1], both throw a type
        // derived from the caught exception, so each becomes an error result.
        return nlohmann::json::parse(text).get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(OAuthStoreError(e.what()));
    }
}

// The columns as stored; the words and lists are decoded afterwards, in a fixed order.
struct StoredClient {
    std::string client_id;
    std::optional<std::string> client_secret_hash;
    std::string client_type;
    std::string client_name;
    // This and the next two fields hold a JSON array of strings as text, written by write_list and
    // read by read_list.
    std::string redirect_uris;
    std::string grant_types;
    std::string response_types;
    std::string scope;
    std::string token_endpoint_auth_method;
};

using detail::column;

// Names the columns for both the insert and the select; created_at and metadata are left out
// because they are written but not read back here.
constexpr auto kClientRow = detail::row_of<StoredClient>(
    column("client_id", &StoredClient::client_id),
    column("client_secret_hash", &StoredClient::client_secret_hash),
    column("client_type", &StoredClient::client_type),
    column("client_name", &StoredClient::client_name),
    column("redirect_uris", &StoredClient::redirect_uris),
    column("grant_types", &StoredClient::grant_types),
    column("response_types", &StoredClient::response_types), column("scope", &StoredClient::scope),
    column("token_endpoint_auth_method", &StoredClient::token_endpoint_auth_method));

Result<StoredClient> stored_client_from_row(const Row& row) {
    return kClientRow.read(row);
}

OAuthResult<OAuthClient> decode(StoredClient&& s) {
    // The checks run one after another and the first failure is returned, so a row with several
    // broken columns reports the earliest in this order. Nothing is moved out of s until all have
    // passed.
    auto type = parse_client_type(s.client_type);
    if (!type) return std::unexpected(type.error());
    auto redirect_uris = read_list(s.redirect_uris);
    if (!redirect_uris) return std::unexpected(redirect_uris.error());
    auto grant_types = read_list(s.grant_types);
    if (!grant_types) return std::unexpected(grant_types.error());
    auto response_types = read_list(s.response_types);
    if (!response_types) return std::unexpected(response_types.error());
    return OAuthClient{std::move(s.client_id),
                       std::move(s.client_secret_hash),
                       *type,
                       std::move(s.client_name),
                       std::move(*redirect_uris),
                       std::move(*grant_types),
                       std::move(*response_types),
                       std::move(s.scope),
                       std::move(s.token_endpoint_auth_method)};
}

}  // namespace

std::string_view client_type_word(ClientType t) {
    // These words are stored in the table and must match those in parse_client_type, or existing
    // rows stop decoding.
    return t == ClientType::Confidential ? "confidential" : "public";
}

OAuthResult<ClientType> parse_client_type(std::string_view word) {
    if (word == "public") return ClientType::Public;
    if (word == "confidential") return ClientType::Confidential;
    // An unknown word is an error and not a default, so a damaged row is never taken for a public
    // client.
    return std::unexpected(OAuthStoreError(fmt::format("unknown client_type: {}", word)));
}

OAuthResult<void> insert_oauth_client(Connection& conn, const OAuthClient& client) {
    // The lists are encoded before any SQL runs, so text that is not UTF-8 fails without writing a
    // row.
    auto redirect_uris = write_list(client.redirect_uris);
    if (!redirect_uris) return std::unexpected(redirect_uris.error());
    auto grant_types = write_list(client.grant_types);
    if (!grant_types) return std::unexpected(grant_types.error());
    auto response_types = write_list(client.response_types);
    if (!response_types) return std::unexpected(response_types.error());
    // The two extra columns stand after the listed ones, so the time passed as the last argument
    // of insert binds to the last placeholder.
    static const std::string sql = "INSERT INTO oauth_clients (" + kClientRow.list() +
                                   ", created_at, metadata) VALUES (" + kClientRow.marks() +
                                   ", ?, '{}')";
    StoredClient stored{client.client_id,
                        client.client_secret_hash,
                        std::string(client_type_word(client.client_type)),
                        client.client_name,
                        std::move(*redirect_uris),
                        std::move(*grant_types),
                        std::move(*response_types),
                        client.scope,
                        client.token_endpoint_auth_method};
    return lift_done(kClientRow.insert(conn, sql, stored, platform::now_utc()));
}

// Makes room, then adds the client, all in one transaction: first grantless clients are released
// to the unused list, then expired unused ones are deleted, then the bound is enforced. An error
// at any step returns before the commit.
OAuthResult<void> register_oauth_client(Connection& conn, const OAuthClient& client,
                                        std::string_view address_group,
                                        const UnusedClientBound& bound, platform::Timestamp now) {
    // The write lock is taken before counting; otherwise two registrations at once could both see
    // the last free place and exceed the bound.
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(OAuthStoreError::from(tx.error()));
    // Clients whose last refresh token expired within a lifetime count as unused from now on
    // (revocations and deletions say so where they happen). Found by the index of live tokens'
    // expiry, so each registration reads only the grants of a lifetime that ended.
    if (auto r = oauth_detail::release_grantless_clients(
            conn,
            "SELECT client_id FROM oauth_refresh_tokens WHERE revoked_at IS NULL AND expires_at "
            ">= ? AND expires_at <= ?",
            now, now - bound.lifetime, now);
        !r)
        return r;
    // Removing a client removes its row here, its codes and their grant links, and its refresh
    // tokens (ON DELETE CASCADE).
    const auto cutoff = platform::unix_seconds(now) - bound.lifetime.count();
    // The limit is inclusive: with now at 10000 and a lifetime of 3600 the cutoff is 6400, so a
    // client registered at 6400 goes and one at 6401 stays.
    if (auto r = execute(conn,
                         "DELETE FROM oauth_clients WHERE client_id IN (SELECT client_id FROM "
                         "kuv_oauth_unused_clients WHERE registered_at <= ?)",
                         cutoff);
        !r)
        return std::unexpected(OAuthStoreError::from(r.error()));
    // At the bound, the oldest of the group that holds the most goes (of two that hold as many,
    // the one holding the older client), so that no number of registrations from one group
    // removes another group's client while it holds less.
    auto kept = fetch_optional(conn, "SELECT COUNT(*) FROM kuv_oauth_unused_clients", first_i64);
    // Counted after the expired clients are gone, so that they do not push out ones still within
    // their lifetime.
    if (!kept) return std::unexpected(OAuthStoreError::from(kept.error()));
    const auto max_unused = static_cast<std::int64_t>(bound.max_unused);
    // Stops one below the bound to leave a place for the new client: with a bound of 100 and 102
    // unused, three are deleted and the insert brings the count to 100. The group is chosen anew
    // each time: if A holds 3 and B holds 2, A loses its oldest, and at 2 each the group with the
    // lowest seq is next.
    for (std::int64_t n = kept->value_or(0); n >= max_unused; --n)
        if (auto r =
                execute(conn,
                        "DELETE FROM oauth_clients WHERE client_id = (SELECT client_id FROM "
                        "kuv_oauth_unused_clients WHERE address_group = (SELECT address_group FROM "
                        "kuv_oauth_unused_clients GROUP BY address_group ORDER BY COUNT(*) DESC, "
                        "MIN(seq) LIMIT 1) ORDER BY seq LIMIT 1)");
            !r)
            return std::unexpected(OAuthStoreError::from(r.error()));
    // The client row goes in before its entry in the unused list, which depends on it and is
    // removed with it.
    if (auto r = insert_oauth_client(conn, client); !r) return r;
    // Each new client starts as unused, with the time in the unix seconds that the cutoff above is
    // compared with.
    if (auto r = execute(conn,
                         "INSERT INTO kuv_oauth_unused_clients (client_id, registered_at, "
                         "address_group) VALUES (?,?,?)",
                         client.client_id, platform::unix_seconds(now), address_group);
        !r)
        return std::unexpected(OAuthStoreError::from(r.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(OAuthStoreError::from(r.error()));
    return {};
}

OAuthResult<void> mark_oauth_client_used(Connection& conn, std::string_view client_id) {
    // Only the entry in the unused list is deleted, not the client. For a client already marked
    // there is no row to delete, so repeated calls change nothing.
    return lift_done(
        execute(conn, "DELETE FROM kuv_oauth_unused_clients WHERE client_id = ?", client_id));
}

OAuthResult<std::optional<OAuthClient>> fetch_oauth_client(Connection& conn,
                                                           std::string_view client_id) {
    static const std::string sql =
        "SELECT " + kClientRow.list() + " FROM oauth_clients WHERE client_id = ?";
    auto stored = lift(fetch_optional(conn, sql, stored_client_from_row, client_id));
    if (!stored) return std::unexpected(stored.error());
    // An unknown client is an empty optional, while a row that exists but does not decode is an
    // error, so the caller can tell the two apart.
    if (!*stored) return std::optional<OAuthClient>{};
    auto client = decode(std::move(**stored));
    if (!client) return std::unexpected(client.error());
    return std::optional<OAuthClient>(std::move(*client));
}

}  // namespace kuv::storage
