#pragma once
// The authorization endpoint: GET "/oauth/authorize" checks a client's request against its
// registration and answers the consent page; POST "/oauth/authorize" carries out the decision,
// storing a single-use code (60 s, PKCE "S256") on approval and sending the browser back to the
// registered redirect URI. Both need the browser session of "/login", whose device must still
// exist under its identity (checked again in the transaction that stores a code).
//
// The consent form is bound to the session that was shown the page by an anti-forgery token
// over the session token and every hidden field, so a form posted from another site (or one
// whose fields were changed) approves nothing. The decision re-checks the client, its redirect
// URI, the PKCE method and the scope on the server all the same.
#include <optional>
#include <string>
#include <string_view>

#include "kuv/api/handler.hpp"
#include "kuv/platform/json/describe.hpp"
#include "oauth/session.hpp"

namespace kuv::server::oauth {

struct AuthorizeQuery {
    std::string response_type;
    std::string client_id;
    std::string redirect_uri;
    std::optional<std::string> scope;
    std::optional<std::string> state;
    std::string code_challenge;
    std::string code_challenge_method;

    static constexpr auto describe() {
        using namespace kuv::json;
        using Q = AuthorizeQuery;
        return record("AuthorizeQuery", field("response_type", &Q::response_type),
                      field("client_id", &Q::client_id), field("redirect_uri", &Q::redirect_uri),
                      field("scope", &Q::scope), field("state", &Q::state),
                      field("code_challenge", &Q::code_challenge),
                      field("code_challenge_method", &Q::code_challenge_method));
    }
};

struct ConsentForm {
    std::string action;
    std::string client_id;
    std::string redirect_uri;
    std::string scope;
    std::string code_challenge;
    std::optional<std::string> state;
    // Missing ones are refused by the decision itself, not by the form reader.
    std::optional<std::string> code_challenge_method;
    std::optional<std::string> csrf_token;

    static constexpr auto describe() {
        using namespace kuv::json;
        using F = ConsentForm;
        return record("ConsentForm", field("action", &F::action), field("client_id", &F::client_id),
                      field("redirect_uri", &F::redirect_uri), field("scope", &F::scope),
                      field("code_challenge", &F::code_challenge), field("state", &F::state),
                      field("code_challenge_method", &F::code_challenge_method),
                      field("csrf_token", &F::csrf_token));
    }
};

// "&", "<", ">", the double quote and the apostrophe as entities, "&" first.
std::string html_escape(std::string_view text);

// The anti-forgery token of one consent form: HMAC-SHA-256 under the session key over the
// session token and the form's values, unpadded base64url.
std::string consent_token(std::string_view session_token, std::string_view client_id,
                          std::string_view redirect_uri, std::string_view scope,
                          std::string_view code_challenge, std::string_view state);

api::HandlerResult authorize(const api::AppState& state, http::Request& request);
api::HandlerResult authorize_decision(const api::AppState& state, http::Request& request);

}  // namespace kuv::server::oauth
