#pragma once
// OAuth scopes: the words the authorization server offers, a granted set read from a token's
// "scope" text, and the one test of whether a set grants a needed scope, shared by the REST
// routes and the MCP endpoint. Pure functions.
#include <array>
#include <set>
#include <string>
#include <string_view>

namespace kuv::auth {

// Ascending byte order, no repeats; compared whole, letter case included.
using ScopeSet = std::set<std::string, std::less<>>;

// Every scope grants everything: the wildcard and the MCP resource scope.
inline constexpr std::string_view kAllScopes = "*";
inline constexpr std::string_view kMcpScope = "mcp:*";
inline constexpr std::array<std::string_view, 2> kWildcardScopes = {kAllScopes, kMcpScope};

// The scopes announced in the authorization-server metadata, in their announced order.
inline constexpr std::array<std::string_view, 13> kSupportedScopes = {
    "notes:read",  "notes:write",     "boards:read",   "boards:write", "tasks:read",
    "tasks:write", "journal:read",    "journal:write", "audio:read",   "audio:write",
    "link:manage", "identity:manage", "mcp:*"};

bool is_supported_scope(std::string_view word);
// One of `kWildcardScopes`.
bool is_wildcard_scope(std::string_view word);

// The words of a "scope" text split at each space; empty pieces are dropped.
ScopeSet parse_scope_set(std::string_view text);

// True when the set holds the needed scope, "*" or "mcp:*". No other pattern is understood.
bool has_scope(const ScopeSet& granted, std::string_view needed);

}  // namespace kuv::auth
