#pragma once
// Registered OAuth clients. Anyone may register one, so a client that holds no grant (it has
// completed no code exchange yet, or every grant it was given has been revoked, has expired or
// went with its holder) is kept only for a while and only up to a number
// ("kuv_oauth_unused_clients", startup_schema.hpp); one that holds a grant is kept and never
// changed. The secret hash is passed through, never computed or checked here. Safe to call from
// any thread.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/platform/limits.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/oauth/store_error.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::storage {

enum class ClientType { Public, Confidential };

// "public", "confidential".
std::string_view client_type_word(ClientType t);
// Exact, case-sensitive; any other text fails with "unknown client_type: {}".
OAuthResult<ClientType> parse_client_type(std::string_view word);

struct OAuthClient {
    std::string client_id;
    std::optional<std::string> client_secret_hash;  // none for public clients
    ClientType client_type = ClientType::Public;
    std::string client_name;
    std::vector<std::string> redirect_uris;
    std::vector<std::string> grant_types;
    std::vector<std::string> response_types;
    std::string scope;  // space-separated words
    std::string token_endpoint_auth_method;
};

// The three lists are stored as compact JSON arrays of strings; created_at is the current
// time. A client_id that already exists fails.
OAuthResult<void> insert_oauth_client(Connection& conn, const OAuthClient& client);

// How long, and how many (at least 1), clients that hold no grant are kept.
struct UnusedClientBound {
    std::size_t max_unused = platform::kDefaultLimits.unused_clients;
    std::chrono::seconds lifetime{platform::kDefaultLimits.unused_client_lifetime_s};
};

// Stores a new client as unused, registered from `address_group` (the network the caller
// counts registrations under), in one immediate transaction that first counts as unused again
// the clients whose last refresh token expired within `lifetime` before `now`, removes (with
// their codes and tokens) the unused clients that became so `lifetime` or more before `now`,
// then, while `max_unused` are kept, the oldest unused one of the group that holds the most:
// afterwards at most `max_unused` are kept, the new one included. A client that holds a grant
// is never touched.
OAuthResult<void> register_oauth_client(Connection& conn, const OAuthClient& client,
                                        std::string_view address_group,
                                        const UnusedClientBound& bound = {},
                                        platform::Timestamp now = platform::now_utc());
// The client has completed a code exchange: it is kept while it holds a grant. Joins the
// caller's transaction (the one that issues the grant); a client already kept is no error.
OAuthResult<void> mark_oauth_client_used(Connection& conn, std::string_view client_id);

// Fails when the stored type word is unknown or a list column is not a JSON array of strings
// (checked in that order: type, redirect_uris, grant_types, response_types).
OAuthResult<std::optional<OAuthClient>> fetch_oauth_client(Connection& conn,
                                                           std::string_view client_id);

}  // namespace kuv::storage
