/*
 * Asks the user whether a client may have access and turns the answer into a redirect. The
 * authorize handler checks the session, the client and the scope, then renders a form whose hidden
 * fields repeat the request and carry a keyed hash over it and the session token. The
 * authorize_decision handler takes that form back, repeats the client check, recomputes the hash
 * and only then acts on the button. Approval stores a short-lived code and sends it to the
 * redirect URI. Neither handler redirects until the client and its URI have been found registered,
 * so earlier errors are answered directly.
 */
#include "oauth/authorize.hpp"

#include <algorithm>
#include <chrono>

#include "kuv/api/auth.hpp"
#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/url.hpp"
#include "kuv/storage/oauth/auth_codes.hpp"
#include "kuv/storage/oauth/clients.hpp"
#include "kuv/storage/query.hpp"
#include "oauth/redirect_uri.hpp"
#include "oauth/scope_grant.hpp"

namespace kuv::server::oauth {
namespace {

// A code approved at 12:00:00 expires at 12:01:00; the client has only to exchange it right after
// the redirect.
constexpr auto kCodeLifetime = std::chrono::seconds(60);

// The client named by the request, whose registration lists the redirect URI.
api::ApiResult<storage::OAuthClient> registered_client(const api::AppState& state,
                                                       const std::string& client_id,
                                                       const std::string& redirect_uri) {
    // Two layers of result: the outer one fails when the store does, an internal error, while an
    // empty inner one means there is no such client, a bad request.
    auto client = state.pool.run(storage::fetch_oauth_client, client_id);
    if (!client) return std::unexpected(api::ApiError::internal(client.error()));
    if (!*client) return std::unexpected(api::ApiError::bad_request("unknown client_id"));
    // One matching registration is enough, and a client with an empty list is refused for every
    // URI. Without this test a code could be sent to a place the client never registered.
    if (std::ranges::none_of((*client)->redirect_uris, [&](const std::string& registered) {
            return redirect_uri_matches(registered, redirect_uri);
        }))
        return std::unexpected(api::ApiError::bad_request("redirect_uri not registered"));
    return std::move(**client);
}

// Where the browser takes the answer: the host of an "http" or "https" redirect URI; for any
// other scheme the scheme itself, since the answer goes to whatever app claims it, whatever
// host the URI names. The name is the client's own choice; this is not.
std::string answer_destination(std::string_view redirect_uri) {
    // Text that does not parse is shown whole, so the page still names something. For an app URI
    // such as "myapp:/cb" the result is "myapp:".
    auto url = platform::parse_url(redirect_uri);
    if (!url) return std::string(redirect_uri);
    const bool web = url->scheme == "http" || url->scheme == "https";
    // A web URI without a host falls through to the scheme, so the page never shows an empty
    // destination.
    if (web && url->host && !url->host->empty()) return *url->host;
    return url->scheme + ":";
}

// The code is stored only while the session's device still exists under its identity, checked
// in the same transaction: a deletion that commits first leaves the approval refused as without
// a session, one that commits after it removes the code.
api::ApiResult<void> store_code(const api::AppState& state, const storage::AuthCode& code) {
    return state.pool.run([&](storage::Connection& c) -> api::ApiResult<void> {
        // An immediate transaction takes SQLite's write lock at the start, so no other writer can
        // delete the device between the check and the insert.
        auto tx = storage::Transaction::begin(c, /*immediate=*/true);
        if (!tx)
            return std::unexpected(
                api::ApiError::internal(storage::OAuthStoreError::from(tx.error())));
        // Built from the code's own identity and device, so the check is about the very device the
        // code is stored under.
        const api::Caller holder{code.identity_id, code.device_id, code.identity_id.to_string(),
                                 std::nullopt};
        if (auto admitted = api::require_admitted(c, holder); !admitted) return admitted;
        if (auto r = storage::insert_auth_code(c, code); !r)
            return std::unexpected(api::ApiError::internal(r.error()));
        // Success is reported only after the commit, so the caller never redirects with a code
        // that was not kept.
        if (auto r = tx->commit(); !r)
            return std::unexpected(
                api::ApiError::internal(storage::OAuthStoreError::from(r.error())));
        return {};
    });
}

// Shared by both handlers, so the page request and the posted form refuse a wrong method in the
// same words.
api::ApiError method_refused() {
    return api::ApiError::bad_request("code_challenge_method must be 'S256'");
}

// Escapes the value but not the name, so the name must be a literal from this code and never
// request text.
void hidden(std::string& out, std::string_view name, std::string_view value) {
    out += "<input type=\"hidden\" name=\"";
    out += name;
    out += "\" value=\"";
    out += html_escape(value);
    out += "\">";
}

// Expects checked input: a registered client and URI, and the S256 method. `scope` is the joined
// form of `words`, so the list the user reads and the scope the form posts back are the same
// grant, even where the client asked for more.
std::string consent_page(const storage::OAuthClient& client, const AuthorizeQuery& q,
                         const std::vector<std::string>& words, const std::string& scope,
                         const std::string& state, const Session& session) {
    // Escaped once and used three times below; the client's name is outside text and must not
    // reach the page raw.
    const std::string name = html_escape(client.client_name);
    std::string page =
        "<!doctype html>\n<html><head><title>Authorize " + name + "</title></head><body>";
    page += "<h1>Authorize " + name + "</h1>";
    page += "<p><strong>" + name + "</strong> is requesting access to your kuv account.</p>";
    page += "<p>Your answer will be sent to <strong>" +
            html_escape(answer_destination(q.redirect_uri)) + "</strong>.</p>";
    page += "<p>Requested permissions:</p><ul>";
    for (const auto& w : words) page += "<li>" + html_escape(w) + "</li>";
    page += "</ul>";
    page += "<p>Identity: " + session.claims.identity_id.to_string() + "</p>";
    page += "<form method=\"post\" action=\"/oauth/authorize\">";
    hidden(page, "client_id", q.client_id);
    hidden(page, "redirect_uri", q.redirect_uri);
    hidden(page, "scope", scope);
    hidden(page, "code_challenge", q.code_challenge);
    hidden(page, "state", state);
    // A constant, since authorize has refused every other method; consent_token hashes the same
    // literal.
    hidden(page, "code_challenge_method", "S256");
    // Must cover exactly the values in the hidden fields above. A field that differs from what was
    // hashed makes every answer to the page fail the check in authorize_decision.
    hidden(
        page, "csrf_token",
        consent_token(session.token, q.client_id, q.redirect_uri, scope, q.code_challenge, state));
    // A browser sends the value of the pressed button only, so `action` arrives as one of the two.
    // It stays outside the hash because the choice is not known when the page is made.
    page += "<button type=\"submit\" name=\"action\" value=\"approve\">Approve</button>";
    page += "<button type=\"submit\" name=\"action\" value=\"deny\">Deny</button>";
    page += "</form></body></html>\n";
    return page;
}

api::HandlerResult redirect_with(
    const std::string& redirect_uri,
    std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
    // Parameters are appended through the URL type instead of joined as text, which leaves the
    // handling of a query already in the URI to it.
    auto url = platform::parse_url(redirect_uri);
    if (!url) return api::reject(api::ApiError::bad_request(url.error()));
    for (auto [name, value] : params) url->append_query_pair(name, value);
    // Status 303 makes the browser follow with a GET, so the posted consent form is not sent on to
    // the client.
    return http::redirect_response(http::Status::see_other, url->serialize());
}

// A grant that would open nothing, refused as RFC 6749 section 4.1.2.1 has it: the client and
// its redirect URI are known good by now, so the error goes back there, with the state.
api::HandlerResult scope_refusal(const std::string& redirect_uri,
                                 const std::optional<std::string>& state) {
    // The state goes back only if the request had one, so a client that sent none gets no such
    // parameter.
    if (state) return redirect_with(redirect_uri, {{"error", "invalid_scope"}, {"state", *state}});
    return redirect_with(redirect_uri, {{"error", "invalid_scope"}});
}

}  // namespace

// Works character by character in one pass, so the ampersands it writes are not escaped again.
// Both kinds of quote are covered, which lets the result stand inside an attribute value as well
// as in text; "a<b" grows from 3 characters to 6.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Called once to issue the form and once to check it, so both sides hash the same layout. A
// changed field or another session's token gives a different result.
std::string consent_token(std::string_view session_token, std::string_view client_id,
                          std::string_view redirect_uri, std::string_view scope,
                          std::string_view code_challenge, std::string_view state) {
    // Each value with its length in front, so no two different forms give the same text.
    std::string message = "kuv consent";
    // The values "a" and "bc" add "1:a" and "2:bc", while "ab" and "c" add "2:ab" and "1:c", each
    // on a new line. Order is part of the message, so reordering the list makes forms already
    // shown invalid.
    for (std::string_view part : {session_token, client_id, redirect_uri, scope, code_challenge,
                                  std::string_view("S256"), state}) {
        message += '\n';
        message += std::to_string(part.size());
        message += ':';
        message += part;
    }
    // The key must be the same when the page is made and when it is answered; if it changes in
    // between, the answer is refused.
    const auto& key = session_key();
    auto mac = platform::hmac_sha256(platform::ByteView(key.data(), key.size()),
                                     platform::as_bytes(message));
    return platform::base64url_encode(mac);
}

api::HandlerResult authorize(const api::AppState& state, http::Request& request) {
    auto q = api::read_query<AuthorizeQuery>(request);
    if (!q) return std::unexpected(std::move(q.error()));
    auto session = live_session(state, request);
    if (!session) return api::reject(session.error());

    // Answered directly and not by redirect, because the redirect URI has not been checked yet.
    if (q->response_type != "code")
        return api::reject(api::ApiError::bad_request("response_type must be 'code'"));
    if (q->code_challenge_method != "S256") return api::reject(method_refused());
    auto client = registered_client(state, q->client_id, q->redirect_uri);
    if (!client) return api::reject(client.error());

    // A request without a scope asks for all the client is registered with. What is granted can be
    // less than what is requested, and only the granted words go on to the page.
    const std::string requested = q->scope.value_or(client->scope);
    auto words = granted_scope(*client, requested);
    if (scope_refused(requested, words)) return scope_refusal(q->redirect_uri, q->state);
    std::string scope = join_scope(words);
    // A missing state is shown as an empty one, and authorize_decision hashes a missing state as
    // empty too, so both sides agree.
    std::string page = consent_page(*client, *q, words, scope, q->state.value_or(""), *session);
    auto response = http::html_response(http::Status::ok, std::move(page));
    // A framed consent page could be clicked through from another site.
    response.headers.insert("x-frame-options", "DENY");
    // Says the same as the header above for browsers that follow the content security policy;
    // older ones know only x-frame-options.
    response.headers.insert("content-security-policy", "frame-ancestors 'none'");
    return response;
}

// Nothing in the form is believed because the page once wrote it: the client, the method and the
// hash are all checked before the chosen action is read, so even a denial redirects only for a
// form issued to this session.
api::HandlerResult authorize_decision(const api::AppState& state, http::Request& request) {
    auto session = live_session(state, request);
    if (!session) return api::reject(session.error());
    auto form = http::form_body<ConsentForm>(request);
    if (!form) return std::unexpected(std::move(form.error()));

    // Looked up again, since the registration may have changed while the page was open.
    auto client = registered_client(state, form->client_id, form->redirect_uri);
    if (!client) return api::reject(client.error());
    if (form->code_challenge_method != "S256") return api::reject(method_refused());
    const std::string expected =
        consent_token(session->token, form->client_id, form->redirect_uri, form->scope,
                      form->code_challenge, form->state.value_or(""));
    // A missing token is refused like a wrong one. The comparison takes constant time, so its
    // duration does not tell how much of a guess was right.
    if (!form->csrf_token || !platform::constant_time_equal(platform::as_bytes(*form->csrf_token),
                                                            platform::as_bytes(expected)))
        return api::reject(api::ApiError::forbidden("consent form not issued to this session"));

    // Only the exact word "approve" grants access; any other value counts as a denial, and no code
    // is made.
    if (form->action != "approve") {
        if (form->state)
            return redirect_with(form->redirect_uri,
                                 {{"error", "access_denied"}, {"state", *form->state}});
        return redirect_with(form->redirect_uri, {{"error", "access_denied"}});
    }

    storage::AuthCode code;
    code.code = auth::generate_auth_code();
    code.client_id = form->client_id;
    code.identity_id = session->claims.identity_id;
    code.device_id = session->claims.device_id;
    code.redirect_uri = form->redirect_uri;
    // Worked out anew from the client as it is now, so the stored scope follows the present
    // registration and not the one the page was made from. A refusal returns before anything is
    // stored.
    const auto granted = granted_scope(*client, form->scope);
    if (scope_refused(form->scope, granted)) return scope_refusal(form->redirect_uri, form->state);
    code.scope = join_scope(granted);
    code.code_challenge = form->code_challenge;
    code.expires_at = platform::now_utc() + kCodeLifetime;
    // Stored before the redirect, so the client cannot present a code the server does not know
    // yet.
    if (auto r = store_code(state, code); !r) return api::reject(r.error());
    // An empty state is left out, because the page posts an empty field when the request had none.
    if (form->state && !form->state->empty())
        return redirect_with(form->redirect_uri, {{"code", code.code}, {"state", *form->state}});
    return redirect_with(form->redirect_uri, {{"code", code.code}});
}

}  // namespace kuv::server::oauth
