/*
 * Turns an anonymous registration request into a stored client row and the answer that describes
 * it. register_client reads the body, has validate_client_registration check it and fill the
 * defaults, then asks the throttle, and only then writes the row through the pool. Validation
 * touches neither the database nor the counters, so a malformed request is refused before it uses
 * up anything. The answer is built from the same client object that is stored, so both show the
 * same defaults.
 */
#include "oauth/register.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "kuv/api/address_key.hpp"
#include "kuv/api/ops/address_limit.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "oauth/redirect_uri.hpp"

namespace kuv::server::oauth {
namespace {

using api::OAuthErrorCode;
using api::OAuthRefusal;

// Far above what a real client sends, and small enough that an anonymous registration stays a
// small row.
constexpr std::size_t kMaxNameCharacters = platform::kDefaultLimits.register_name_characters;
constexpr std::size_t kMaxRedirectUris = platform::kDefaultLimits.register_redirect_uris;
constexpr std::size_t kMaxRedirectUriBytes = platform::kDefaultLimits.register_redirect_uri_bytes;
constexpr std::size_t kMaxListWords = platform::kDefaultLimits.register_list_words;
constexpr std::size_t kMaxWordBytes = platform::kDefaultLimits.register_word_bytes;
constexpr std::size_t kMaxScopeBytes = platform::kDefaultLimits.register_scope_bytes;

// Marks the text as a shown description, so wording passed here is meant for the client; keep
// internal details out of it.
std::unexpected<OAuthRefusal> refused(OAuthErrorCode code, std::string text) {
    return std::unexpected(OAuthRefusal{code, std::move(text), OAuthRefusal::Shown::Description});
}

// Code points of valid UTF-8, which the JSON reader guarantees.
std::size_t characters(std::string_view text) {
    // Counts the bytes that do not have the form 10xxxxxx, which is one per code point: "é" is C3
    // A9, and only C3 counts, giving 1 where size() gives 2.
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The bound of a list member: its length, then the length of each entry.
std::optional<std::string> list_fault(std::string_view field, const std::vector<std::string>& list,
                                      std::size_t max_entries, std::size_t max_bytes) {
    // Exactly max_entries entries, or max_bytes bytes, still pass. The text names the field and
    // the bound but never repeats the oversized value.
    if (list.size() > max_entries) return fmt::format("{}: at most {} entries", field, max_entries);
    for (const auto& entry : list)
        if (entry.size() > max_bytes)
            return fmt::format("{}: at most {} bytes each", field, max_bytes);
    return std::nullopt;
}

// Runs before any other check, so redirect_uri_fault parses, and quotes in its refusals, only URIs
// of bounded length. Redirect URI faults carry their own error code; the rest are
// InvalidClientMetadata.
std::expected<void, OAuthRefusal> check_bounds(const RegisterRequest& r) {
    if (characters(r.client_name) > kMaxNameCharacters)
        return refused(OAuthErrorCode::InvalidClientMetadata,
                       fmt::format("client_name: at most {} characters", kMaxNameCharacters));
    if (auto fault =
            list_fault("redirect_uris", r.redirect_uris, kMaxRedirectUris, kMaxRedirectUriBytes))
        return refused(OAuthErrorCode::InvalidRedirectUri, std::move(*fault));
    // The pairs hold pointers to the optionals, so no list is copied; `*list` is the optional and
    // `**list` the vector inside it.
    for (auto [field, list] : {std::pair{"grant_types", &r.grant_types},
                               std::pair{"response_types", &r.response_types}}) {
        if (!*list) continue;
        if (auto fault = list_fault(field, **list, kMaxListWords, kMaxWordBytes))
            return refused(OAuthErrorCode::InvalidClientMetadata, std::move(*fault));
    }
    if (r.scope && r.scope->size() > kMaxScopeBytes)
        return refused(OAuthErrorCode::InvalidClientMetadata,
                       fmt::format("scope: at most {} bytes", kMaxScopeBytes));
    return {};
}

// An empty list counts as an absent one: "grant_types": [] registers both default grant types, not
// a client without grants.
std::vector<std::string> or_default(std::optional<std::vector<std::string>> given,
                                    std::vector<std::string> fallback) {
    if (!given || given->empty()) return fallback;
    return std::move(*given);
}

}  // namespace

std::expected<Registration, OAuthRefusal> validate_client_registration(RegisterRequest request) {
    if (auto bounded = check_bounds(request); !bounded) return std::unexpected(bounded.error());
    if (request.redirect_uris.empty())
        return refused(OAuthErrorCode::InvalidRedirectUri, "redirect_uris cannot be empty");
    for (const auto& uri : request.redirect_uris)
        if (auto fault = redirect_uri_fault(uri))
            return refused(OAuthErrorCode::InvalidRedirectUri, std::move(*fault));
    // An absent method passes and is stored as "none" below, so the row never depends on what was
    // left out.
    if (request.token_endpoint_auth_method && *request.token_endpoint_auth_method != "none")
        return refused(OAuthErrorCode::InvalidClientMetadata,
                       "only public clients (token_endpoint_auth_method=none) are supported");

    Registration r;
    storage::OAuthClient& c = r.client;
    // A fresh random id for each registration: sending the same metadata twice gives two separate
    // clients.
    c.client_id = platform::Uuid::new_v4().to_string();
    c.client_type = storage::ClientType::Public;
    c.client_name = std::move(request.client_name);
    c.redirect_uris = std::move(request.redirect_uris);
    c.grant_types =
        or_default(std::move(request.grant_types), {"authorization_code", "refresh_token"});
    c.response_types = or_default(std::move(request.response_types), {"code"});
    // Unlike the lists above, a scope that is present but empty stays empty and does not get the
    // default. Unsupported words are stored too; granted_scope drops them when a grant is worked
    // out.
    c.scope = request.scope.value_or(std::string(kDefaultClientScope));
    c.token_endpoint_auth_method = "none";

    // Filled by position, so the order must follow the members of ClientRegistrationResponse;
    // swapping the two times or two of the lists would still compile. The empty optional leaves
    // "client_secret" out of the JSON. The values are copied, since r.client still has to be
    // stored.
    r.response = ClientRegistrationResponse{c.client_id,
                                            std::nullopt,
                                            platform::unix_seconds(platform::now_utc()),
                                            0,
                                            c.grant_types,
                                            c.response_types,
                                            c.redirect_uris,
                                            c.token_endpoint_auth_method,
                                            c.scope};
    return r;
}

api::HandlerResult register_client(const api::AppState& state, http::Request& request) {
    auto body = api::read_json_body<RegisterRequest>(request);
    if (!body) return std::unexpected(std::move(body.error()));
    auto registration = validate_client_registration(std::move(*body));
    if (!registration) return api::reject(api::ApiError::oauth(std::move(registration.error())));
    // Only what would be stored is counted; a refusal above costs nothing. An admitted one
    // counts whether or not it is stored: the counts take no refund.
    const auto& address = request.client();
    const std::string client = api::address_key(address);
    // The refusal is built as a response here, not passed to reject, so that Retry-After can be
    // added to it.
    if (auto wait = state.client_register_throttle->refused_for(client)) {
        auto response = api::error_response(
            api::ApiError::rate_limited("too many client registrations, try later"));
        response.headers.insert("retry-after", std::to_string(wait->count()));
        return response;
    }
    // The reply is sent only once the row is stored, so no program receives a client_id from a
    // registration that failed. The row gets the network_key of the address, while the throttle
    // above counts by address_key.
    if (auto r = state.pool.run([&](storage::Connection& c) {
            return storage::register_oauth_client(c, registration->client,
                                                  api::network_key(address), state.unused_clients);
        });
        !r)
        return api::reject(api::ApiError::internal(r.error()));
    return api::json_reply(registration->response, http::Status::created);
}

}  // namespace kuv::server::oauth
