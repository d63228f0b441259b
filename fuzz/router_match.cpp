// The router's matcher against a plain reference: for any method and target, the route it picks
// (or the 405, or the fallback) must be the one the documented precedence names, and the path
// values and tail it hands the handler must rebuild the request's path exactly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/http/router.hpp"

namespace {

using namespace kuv::http;

struct Entry {
    Method method;
    std::string_view pattern;
};

// Shaped like the server's own table, plus the corners of the pattern language: a parameter
// beside a literal, tails at several depths, eight parameters, an empty segment, the root.
constexpr Entry kRoutes[] = {
    {Method::get, "/"},
    {Method::get, "/health"},
    {Method::get, "/notes"},
    {Method::post, "/notes"},
    {Method::get, "/notes/titles"},
    {Method::get, "/notes/legacy-text"},
    {Method::get, "/notes/:id"},
    {Method::patch, "/notes/:id"},
    {Method::delete_, "/notes/:id"},
    {Method::get, "/notes/:id/blob"},
    {Method::put, "/notes/:id/blob"},
    {Method::patch, "/notes/:id/title"},
    {Method::get, "/notes/:note_id/blocks"},
    {Method::post, "/notes/:note_id/blocks"},
    {Method::get, "/notes/:id/shares/:target"},
    {Method::delete_, "/notes/:id/shares/:target"},
    {Method::get, "/blocks/:id"},
    {Method::patch, "/blocks/:id"},
    {Method::post, "/blocks/:id/move"},
    {Method::get, "/boards"},
    {Method::get, "/boards/:id"},
    {Method::patch, "/boards/:id/reorder"},
    {Method::get, "/swagger-ui/*rest"},
    {Method::get, "/files/*path"},
    {Method::get, "/:kind/fixed"},
    {Method::post, "/:kind/:id/fixed"},
    {Method::get, "/x/:a/*rest"},
    {Method::get, "/a/:b/:c/:d/:e/:f/:g/:h/:i"},
    {Method::get, "/empty//segment"},
    {Method::head, "/only-head"},
    {Method::post, "/.well-known/oauth-authorization-server"},
};
// These three are registered through their own router calls rather than through kRoutes, so
// build() and serves() both name them explicitly; a new special route needs an entry in both.
constexpr std::string_view kMount = "/mcp";
constexpr std::string_view kWebSocket = "/ws";
constexpr std::string_view kRedirect = "/swagger-ui";

// Aborting makes the fuzzer keep the input. The views carry no terminator, so each length is
// passed as a precision; a target holding a NUL byte prints only up to it.
[[noreturn]] void fail(std::string_view what, std::string_view target) {
    std::fprintf(stderr, "router: %.*s for target \"%.*s\"\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(target.size()), target.data());
    std::abort();
}

// Empty pieces are kept: "" gives one empty piece and "empty//segment" gives three, so no slash is
// lost when the path is joined again. The pieces view the argument's text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view path_after_slash) {
    std::vector<std::string_view> out;
    for (;;) {
        auto slash = path_after_slash.find('/');
        out.push_back(path_after_slash.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        path_after_slash.remove_prefix(slash + 1);
    }
}

// The path a handler can rebuild from its pattern and the values the router gave it.
std::string rebuild(std::string_view pattern, const Request& req) {
    std::string out;
    for (auto seg : split(pattern.substr(1))) {
        out += '/';
        if (!seg.empty() && (seg[0] == ':' || seg[0] == '*')) {
            auto value = req.param(seg.substr(1));
            // The markers returned for a wrong value do not begin with '/', so they can never
            // equal a checked path, and the body comparison at the end reports them.
            if (!value) return "<missing " + std::string(seg) + ">";
            if (seg[0] == ':' && (value->empty() || value->find('/') != std::string_view::npos))
                return "<bad value>";
            if (seg[0] == '*' && req.tail() != "/" + std::string(*value)) return "<bad tail>";
            out += *value;
        } else {
            out += seg;
        }
    }
    return out;
}

// Segment kinds of a pattern that matches `path`, or none: 0 literal, 1 parameter, 2 tail.
std::optional<std::vector<int>> reference_match(std::string_view pattern, std::string_view path) {
    auto want = split(pattern.substr(1));
    // The path must begin with '/'; the caller checks this, as substr(1) throws on an empty view.
    std::string_view rest = path.substr(1);
    std::vector<int> kinds;
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::string_view w = want[i];
        if (!w.empty() && w[0] == '*') {
            kinds.push_back(2);
            return kinds;
        }
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        bool last = slash == std::string_view::npos;
        if (!w.empty() && w[0] == ':') {
            // A parameter takes at least one character, so "/notes/" does not match "/notes/:id".
            if (seg.empty()) return std::nullopt;
            kinds.push_back(1);
        } else {
            if (seg != w) return std::nullopt;
            kinds.push_back(0);
        }
        // Pattern and path must end at the same segment; whichever runs out first means no match.
        if (i + 1 == want.size()) return last ? std::optional(kinds) : std::nullopt;
        if (last) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
    return std::nullopt;
}

struct Table {
    Router router;
    std::vector<std::string> patterns;  // every distinct pattern, mount and tail included
};

Table build() {
    Table t;
    // The pattern is captured by value because the handler outlives this call. Its text begins the
    // body, which shows the route taken even where two patterns would rebuild the same path.
    auto answer = [](std::string pattern) {
        return [pattern](Request& req) {
            return text_response(Status::ok, pattern + " " + rebuild(pattern, req));
        };
    };
    // Patterns are listed without their methods, so "/notes/:id", routed for three of them, is
    // stored once.
    auto add_pattern = [&t](std::string_view p) {
        for (const auto& q : t.patterns)
            if (q == p) return;
        t.patterns.emplace_back(p);
    };
    for (const auto& e : kRoutes) {
        t.router.route(e.method, e.pattern, answer(std::string(e.pattern)));
        add_pattern(e.pattern);
    }
    t.router.mount(kMount, [](Request& req) {
        return text_response(Status::ok, "mount " + std::string(req.tail()));
    });
    add_pattern(kMount);
    add_pattern(std::string(kMount) + "/*rest");
    // Answers with the same text as an ordinary route, so "/ws" goes through the same body
    // comparison.
    t.router.websocket(kWebSocket, [answer](Request& req) -> WsUpgrade {
        return answer(std::string(kWebSocket))(req);
    });
    add_pattern(kWebSocket);
    t.router.redirect(kRedirect, "/swagger-ui/");
    add_pattern(kRedirect);
    t.router.fallback([](Request&) { return text_response(Status::ok, "fallback"); });
    return t;
}

// Whether `pattern` has a route for `method` (HEAD finds GET; a mount takes every method).
bool serves(std::string_view pattern, Method method) {
    if (pattern == kMount || pattern == std::string(kMount) + "/*rest") return true;
    auto has = [&](Method m) {
        if ((pattern == kWebSocket || pattern == kRedirect) && m == Method::get) return true;
        for (const auto& e : kRoutes)
            if (e.pattern == pattern && e.method == m) return true;
        return false;
    };
    // The fallback runs one way: HEAD is served by a GET route, but GET on "/only-head" is not
    // served.
    return has(method) || (method == Method::head && has(Method::get));
}

constexpr Method kMethods[] = {Method::get,   Method::head,    Method::post,    Method::put,
                               Method::patch, Method::delete_, Method::options, Method::unknown};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built at the first input and shared by all later ones, so pointers into its patterns stay
    // valid.
    static const Table table = build();
    if (size == 0) return 0;
    // The first byte picks the method, modulo the eight listed: 10 gives index 2, POST. The
    // remaining bytes are the target.
    Method method = kMethods[data[0] % std::size(kMethods)];
    std::string target(reinterpret_cast<const char*>(data) + 1, size - 1);

    Request::Message message;
    if (method == Method::unknown) {
        message.method_string("BREW");
    } else {
        message.method(method);
    }
    message.target(target);
    Request req(std::move(message), {}, {});
    Routed routed = table.router.handle(req);
    std::string_view path = req.path();
    const std::string& body = routed.response.body;

    // The reference: of the patterns that match, the one whose segment kinds are least.
    std::optional<std::vector<int>> best_kinds;
    const std::string* best = nullptr;
    // Any other path matches no pattern here, so the fallback is expected.
    if (!path.empty() && path[0] == '/') {
        for (const auto& p : table.patterns) {
            auto kinds = reference_match(p, path);
            // Vectors compare from the left, so an earlier literal wins: for "/notes/fixed",
            // "/notes/:id" gives {0,1} and beats "/:kind/fixed" with {1,0}.
            if (kinds && (!best_kinds || *kinds < *best_kinds)) {
                best_kinds = kinds;
                best = &p;
            }
        }
    }

    if (!best) {
        if (body != "fallback") fail("not the fallback", target);
        return 0;
    }
    // The pattern is chosen before the method is looked at: PATCH "/notes/titles" must be a 405,
    // although "/notes/:id" has a PATCH route.
    if (!serves(*best, method)) {
        if (routed.response.status != Status::method_not_allowed) fail("not a 405", target);
        if (routed.response.headers[beast_http::field::allow].empty()) fail("no Allow", target);
        return 0;
    }
    if (*best == kRedirect) {
        if (routed.response.status != Status::see_other) fail("not the redirect", target);
    } else if (best->starts_with(kMount)) {
        // Read after handle(), which sets the tail. "/mcp/a/b" must leave "/a/b"; for the bare
        // mount path only the body is compared.
        std::string_view tail = req.tail();
        if (body != "mount " + std::string(tail)) fail("not the mount", target);
        if (path != kMount && path != std::string(kMount) + std::string(tail))
            fail("a tail that does not rebuild the path", target);
    } else if (body != *best + " " + std::string(path)) {
        // One comparison covers route and values: GET "/notes/7" must answer "/notes/:id
        // /notes/7". HEAD is held to the same body.
        fail("another route, or values that do not rebuild the path", target);
    }
    return 0;
}
