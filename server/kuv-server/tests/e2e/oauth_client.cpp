#include "oauth_client.hpp"

#include <regex>
#include <stdexcept>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"

namespace kuv::testing {

std::string form_encode(const std::map<std::string, std::string>& fields) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        for (const std::string* part : {&k, &v}) {
            for (unsigned char c : *part) {
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                    out += static_cast<char>(c);
                } else {
                    out += '%';
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
            }
            if (part == &k) out += '=';
        }
    }
    return out;
}

std::optional<std::string> query_param(std::string_view url, std::string_view name) {
    auto q = url.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            std::string value;
            std::string_view raw = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    value += ' ';
                } else if (raw[i] == '%' && i + 2 < raw.size()) {
                    value += static_cast<char>(platform::hex_value(raw[i + 1]) * 16 +
                                               platform::hex_value(raw[i + 2]));
                    i += 2;
                } else {
                    value += raw[i];
                }
            }
            return value;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

HttpReply post_form(const LiveServer& server, std::string_view target, const std::string& body,
                    const HeaderList& headers) {
    HeaderList h = headers;
    h.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return server.request("POST", target, body, h);
}

Pkce make_pkce(std::string verifier) {
    auto digest = platform::sha256(platform::as_bytes(verifier));
    return {verifier, platform::base64url_encode(digest)};
}

OAuthFlow::OAuthFlow(LiveServer& s, const Caller& caller, std::string scope) : server(s) {
    nlohmann::json body = {{"client_name", "Test client"}, {"redirect_uris", {redirect_uri}}};
    if (!scope.empty()) body["scope"] = scope;
    auto reg = server.send_json("POST", "/oauth/register", body);
    if (reg.status != 201) throw std::runtime_error("registration: " + reg.body);
    client_id = reg.json()["client_id"];
    auto login =
        server.send_json("POST", "/login", {{"device_token", server.device_token(caller)}});
    if (login.status != 200) throw std::runtime_error("login: " + login.body);
    std::string set_cookie = login.header("set-cookie");
    cookie = set_cookie.substr(0, set_cookie.find(';'));
}

std::string OAuthFlow::authorize_target(const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> q = {
        {"response_type", "code"},          {"client_id", client_id},
        {"redirect_uri", redirect_uri},     {"state", "st"},
        {"code_challenge", pkce.challenge}, {"code_challenge_method", "S256"}};
    for (const auto& [k, v] : extra) q[k] = v;
    return "/oauth/authorize?" + form_encode(q);
}

HttpReply OAuthFlow::consent_page(const std::map<std::string, std::string>& extra) const {
    return server.get(authorize_target(extra), {{"Cookie", cookie}});
}

std::map<std::string, std::string> OAuthFlow::hidden_fields(const std::string& page) {
    std::map<std::string, std::string> out;
    static const std::regex input(R"re(<input type="hidden" name="([^"]+)" value="([^"]*)">)re");
    for (std::sregex_iterator it(page.begin(), page.end(), input), end; it != end; ++it) {
        std::string v = (*it)[2];
        for (auto [from, to] : {std::pair{"&quot;", "\""},
                                {"&#x27;", "'"},
                                {"&lt;", "<"},
                                {"&gt;", ">"},
                                {"&amp;", "&"}}) {
            for (auto at = v.find(from); at != std::string::npos; at = v.find(from, at + 1))
                v.replace(at, std::string_view(from).size(), to);
        }
        out[(*it)[1]] = v;
    }
    return out;
}

HttpReply OAuthFlow::decide(std::map<std::string, std::string> form) const {
    return post_form(server, "/oauth/authorize", form_encode(form), {{"Cookie", cookie}});
}

std::string OAuthFlow::approve(const std::map<std::string, std::string>& extra) const {
    auto page = consent_page(extra);
    if (page.status != 200) throw std::runtime_error("consent page: " + page.body);
    auto form = hidden_fields(page.body);
    form["action"] = "approve";
    auto decision = decide(form);
    if (decision.status != 303) throw std::runtime_error("decision: " + decision.body);
    auto code = query_param(decision.header("location"), "code");
    if (!code) throw std::runtime_error("no code in " + decision.header("location"));
    return *code;
}

HttpReply OAuthFlow::token(const std::map<std::string, std::string>& form) const {
    return post_form(server, "/oauth/token", form_encode(form));
}

HttpReply OAuthFlow::exchange(const std::string& code) const {
    return token({{"grant_type", "authorization_code"},
                  {"code", code},
                  {"redirect_uri", redirect_uri},
                  {"client_id", client_id},
                  {"code_verifier", pkce.verifier}});
}

}  // namespace kuv::testing
