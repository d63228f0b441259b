#pragma once
// Registered OAuth clients. A registration is permanent: the store never changes or deletes
// one. The secret hash is passed through, never computed or checked here. Safe to call from
// any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Fails when the stored type word is unknown or a list column is not a JSON array of strings
// (checked in that order: type, redirect_uris, grant_types, response_types).
OAuthResult<std::optional<OAuthClient>> fetch_oauth_client(Connection& conn,
                                                           std::string_view client_id);

}  // namespace kuv::storage
