#pragma once
// A test's OAuth client and browser against the live server: registration, the login cookie,
// the consent page's hidden fields, the decision and the token requests, as raw HTTP so tests
// see every status and body.
#include <map>
#include <string>
#include <string_view>

#include "live_server.hpp"

namespace kuv::testing {

// application/x-www-form-urlencoded, every byte outside the unreserved set escaped.
std::string form_encode(const std::map<std::string, std::string>& fields);
// The value of one query parameter of a URL (decoded), or none.
std::optional<std::string> query_param(std::string_view url, std::string_view name);

HttpReply post_form(const LiveServer& server, std::string_view target, const std::string& body,
                    const HeaderList& headers = {});

// The RFC 7636 pair: a verifier and its S256 challenge.
struct Pkce {
    std::string verifier;
    std::string challenge;
};
Pkce make_pkce(std::string verifier = "verifier-0123456789-0123456789-0123456789-abc");

struct OAuthFlow {
    LiveServer& server;
    std::string redirect_uri = "http://127.0.0.1:9/cb";
    std::string client_id;
    std::string cookie;  // "kuv_session=..."
    Pkce pkce = make_pkce();

    // Registers a client (with `scope` when not empty) and logs the caller's device in.
    OAuthFlow(LiveServer& server, const Caller& caller, std::string scope = {});

    std::string authorize_target(const std::map<std::string, std::string>& extra = {}) const;
    // The consent page for the query, with the session cookie.
    HttpReply consent_page(const std::map<std::string, std::string>& extra = {}) const;
    // The page's hidden inputs, decoded.
    static std::map<std::string, std::string> hidden_fields(const std::string& page);
    HttpReply decide(std::map<std::string, std::string> form) const;
    // The whole browser part: page, approve, and the code from the Location.
    std::string approve(const std::map<std::string, std::string>& extra = {}) const;

    HttpReply token(const std::map<std::string, std::string>& form) const;
    HttpReply exchange(const std::string& code) const;
};

}  // namespace kuv::testing
