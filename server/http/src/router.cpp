/*
 * Keeps routes in a tree with one level per path segment and looks requests up in it. Registration
 * walks or grows the tree through endpoint_for(), then hangs a Route on the Endpoint where the
 * pattern ends; contradictory patterns throw std::logic_error. A lookup first matches the path
 * alone, then picks the method, and find() returns a Dispatch that run() turns into an answer. The
 * Dispatch points into the router, so the router must outlive it, and since nothing here locks,
 * registration has to be over before lookups run on other threads.
 */
#include "kuv/http/router.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace kuv::http {

namespace {

// One slot per verb up to unlink. Code that indexes by a verb from outside has to check it against
// this count first, as attach() and find() do.
constexpr std::size_t kMethodCount = static_cast<std::size_t>(Method::unlink) + 1;

std::size_t method_index(Method m) {
    return static_cast<std::size_t>(m);
}

[[noreturn]] void bad_route(std::string_view pattern, std::string_view why) {
    throw std::logic_error("route \"" + std::string(pattern) + "\": " + std::string(why));
}

// The segments of a pattern after its leading "/" ("/" alone is one empty segment).
std::vector<std::string_view> split_pattern(std::string_view pattern) {
    if (pattern.empty() || pattern.front() != '/') bad_route(pattern, "must start with /");
    std::vector<std::string_view> segments;
    std::string_view rest = pattern.substr(1);
    for (;;) {
        auto slash = rest.find('/');
        // With no further slash, substr() takes the whole remainder. A trailing slash leaves an
        // empty last segment: "/a/b/" gives "a", "b" and "", so it is a different route from
        // "/a/b".
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return segments;
}

}  // namespace

enum class RouteKind { plain, websocket, mount };

// What one registration stores. `kind` decides which handler is set: ws_handler for a websocket,
// `handler` for the other two.
struct Router::Route {
    RouteKind kind = RouteKind::plain;
    Blocking blocking = Blocking::may_block;
    Handler handler;
    WsHandler ws_handler;
    std::vector<std::string> param_names;  // one per ":name" or "*name" segment, in order
};

struct Router::Endpoint {
    // Plain pointers: the routes are owned by the router's routes_, and a null entry means the
    // method is not registered here.
    std::array<const Route*, kMethodCount> by_method{};
    const Route* any = nullptr;  // a mount takes every method
    std::vector<Method> order;   // registration order, for "Allow"
    std::string allow;
};

struct Router::Node {
    // Sorted by text, so that a literal segment is found by binary search.
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> literals;
    std::unique_ptr<Node> param;
    std::unique_ptr<Node> tail;
    std::unique_ptr<Endpoint> endpoint;

    Node& literal(std::string_view text) {
        auto it =
            std::lower_bound(literals.begin(), literals.end(), text,
                             [](const auto& entry, std::string_view t) { return entry.first < t; });
        // Inserting at the lower bound keeps the list sorted, which find_literal() relies on.
        if (it == literals.end() || it->first != text) {
            it = literals.emplace(it, std::string(text), std::make_unique<Node>());
        }
        return *it->second;
    }
    const Node* find_literal(std::string_view text) const {
        auto it =
            std::lower_bound(literals.begin(), literals.end(), text,
                             [](const auto& entry, std::string_view t) { return entry.first < t; });
        return it != literals.end() && it->first == text ? it->second.get() : nullptr;
    }
};

// Filled while match() walks the tree. Values are offsets and lengths, not text, and they carry no
// names, because the names depend on the method, which is looked at only afterwards.
struct Router::Match {
    const Endpoint* endpoint = nullptr;
    std::array<Request::Slice, Request::kMaxParams> values{};
    std::uint8_t count = 0;
    bool has_tail = false;
    Request::Slice tail;
};

// These members are defined here, not in the class, because destroying a unique_ptr to Node or
// Route needs the complete type.
Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

// Finds or creates the node for `pattern` and records the parameter names in `route`. The names
// belong to the route and not to the node, so GET "/a/:id" and POST "/a/:name" share one endpoint
// and each handler sees its own name.
Router::Endpoint& Router::endpoint_for(std::string_view pattern, Route& route) {
    auto segments = split_pattern(pattern);
    Node* node = root_.get();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::string_view seg = segments[i];
        // Only the first character makes a segment special; "a:b" is a literal.
        if (!seg.empty() && (seg.front() == ':' || seg.front() == '*')) {
            std::string_view name = seg.substr(1);
            if (name.empty()) bad_route(pattern, "parameter without a name");
            if (std::find(route.param_names.begin(), route.param_names.end(), name) !=
                route.param_names.end()) {
                bad_route(pattern, "parameter name used twice");
            }
            route.param_names.emplace_back(name);
            // A tail counts as a parameter too. The limit matches the fixed array in Match.
            if (route.param_names.size() > Request::kMaxParams)
                bad_route(pattern, "too many parameters");
            // A reference to the node's own pointer, so that a child created below lands in the
            // tree.
            auto& child = seg.front() == ':' ? node->param : node->tail;
            if (seg.front() == '*' && i + 1 != segments.size()) {
                bad_route(pattern, "a *tail must be the last segment");
            }
            if (!child) child = std::make_unique<Node>();
            node = child.get();
        } else {
            node = &node->literal(seg);
        }
    }
    if (!node->endpoint) node->endpoint = std::make_unique<Endpoint>();
    return *node->endpoint;
}

void Router::attach(Method method, std::string_view pattern, std::unique_ptr<Route> route) {
    Endpoint& ep = endpoint_for(pattern, *route);
    if (ep.any) bad_route(pattern, "path already mounted");
    // The range check has to come before by_method is indexed below.
    if (method_index(method) >= kMethodCount || method == Method::unknown) {
        bad_route(pattern, "unsupported method");
    }
    if (ep.by_method[method_index(method)]) bad_route(pattern, "method registered twice");
    // The raw pointer is taken before the route moves into routes_; the Route object itself stays
    // where it is, so the pointer remains good.
    ep.by_method[method_index(method)] = route.get();
    ep.order.push_back(method);
    routes_.push_back(std::move(route));

    // "Allow" lists the methods in registration order; a GET brings HEAD with it.
    ep.allow.clear();
    bool head_listed = false;
    for (Method m : ep.order) {
        if (m == Method::head) {
            if (head_listed) continue;
            head_listed = true;
        }
        if (!ep.allow.empty()) ep.allow += ", ";
        ep.allow += beast_http::to_string(m);
        if (m == Method::get && !head_listed && !ep.by_method[method_index(Method::head)]) {
            ep.allow += ", HEAD";
            head_listed = true;
        }
    }
}

void Router::route(Method method, std::string_view pattern, Handler handler, Blocking blocking) {
    auto r = std::make_unique<Route>();
    r->blocking = blocking;
    r->handler = std::move(handler);
    attach(method, pattern, std::move(r));
}

void Router::websocket(std::string_view pattern, WsHandler handler) {
    auto r = std::make_unique<Route>();
    r->kind = RouteKind::websocket;
    r->ws_handler = std::move(handler);
    // A websocket takes the GET slot, so one path cannot have both a GET handler and a websocket,
    // while other methods may still be added.
    attach(Method::get, pattern, std::move(r));
}

void Router::mount(std::string_view prefix, Handler handler, Blocking blocking) {
    // This refuses "/" as well, since its size is 1.
    if (prefix.size() < 2 || prefix.back() == '/')
        bad_route(prefix, "a mount needs a path without a trailing /");
    // Two routes are registered below, and both must call the same handler object, so it is shared
    // between them.
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto add = [&](std::string pattern) {
        auto r = std::make_unique<Route>();
        r->kind = RouteKind::mount;
        r->blocking = blocking;
        r->handler = [shared](Request& req) { return (*shared)(req); };
        Endpoint& ep = endpoint_for(pattern, *r);
        // Together with the `any` check in attach(), this catches a clash whichever of the two was
        // registered first.
        if (ep.any || !ep.order.empty()) bad_route(pattern, "path already taken");
        ep.any = r.get();
        routes_.push_back(std::move(r));
    };
    add(std::string(prefix));
    // For "/files" the first pattern matches only that exact path; this one matches "/files/" and
    // everything beneath it.
    add(std::string(prefix) + "/*rest");
}

void Router::redirect(std::string_view path, std::string location, Status status) {
    get(
        path,
        [location = std::move(location), status](Request&) {
            return redirect_response(status, location);
        },
        Blocking::never);
}

void Router::fallback(Handler handler, Blocking blocking) {
    fallback_ = std::move(handler);
    fallback_blocking_ = blocking;
}

// `rest` is the path from the start of the current segment; `begin` is its offset in the target.
// Tries the literal branch, then the parameter, then a tail, so the most literal route wins.
bool Router::match(const Node& node, std::string_view rest, std::size_t begin, Match& m) const {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;

    // Goes one level down. On the last segment the child must hold an endpoint, since a node may
    // exist only as a step towards longer patterns.
    auto descend = [&](const Node& child) {
        if (last) {
            if (!child.endpoint) return false;
            m.endpoint = child.endpoint.get();
            return true;
        }
        return match(child, rest.substr(slash + 1), begin + slash + 1, m);
    };

    // A literal that matches here can still fail deeper down, and then the other branches get
    // their turn. With "/users/me" and "/users/:id/posts", the path "/users/me/posts" enters "me",
    // finds no "posts" there, and succeeds through ":id".
    if (const Node* child = node.find_literal(seg); child && descend(*child)) return true;
    // A parameter never matches an empty segment, so "/users/" does not reach "/users/:id".
    if (node.param && !seg.empty() && m.count < Request::kMaxParams) {
        m.values[m.count++] = {static_cast<std::uint32_t>(begin),
                               static_cast<std::uint32_t>(seg.size())};
        if (descend(*node.param)) return true;
        // The slot is given back so that the tail branch does not keep a value from the failed
        // attempt.
        --m.count;
    }
    if (node.tail && node.tail->endpoint && m.count < Request::kMaxParams) {
        m.values[m.count++] = {static_cast<std::uint32_t>(begin),
                               static_cast<std::uint32_t>(rest.size())};
        // The tail as the handler sees it keeps the "/" in front of it.
        m.has_tail = true;
        m.tail = {static_cast<std::uint32_t>(begin - 1),
                  static_cast<std::uint32_t>(rest.size() + 1)};
        m.endpoint = node.tail->endpoint.get();
        return true;
    }
    return false;
}

Router::Dispatch Router::find(Request& req) const {
    // Cleared first, so that a lookup without a route leaves no parameters from an earlier one.
    req.param_count_ = 0;
    req.has_tail_ = false;

    Dispatch d;
    std::string_view path = req.path();
    Match m;
    if (path.empty() || path.front() != '/' || !match(*root_, path.substr(1), 1, m)) {
        if (fallback_) {
            d.fallback_ = &fallback_;
            d.may_block_ = fallback_blocking_ != Blocking::never;
            d.in_place_first_ = fallback_blocking_ == Blocking::short_read;
        }
        return d;
    }

    const Endpoint& ep = *m.endpoint;
    const Route* route = ep.any;
    if (!route) {
        Method method = req.method();
        std::size_t i = method_index(method);
        if (i < kMethodCount) route = ep.by_method[i];
        // HEAD falls back to the GET route, which is why "Allow" lists it beside GET.
        if (!route && method == Method::head) route = ep.by_method[method_index(Method::get)];
    }
    // The path is known but not for this method. The search does not resume for a less literal
    // route: with POST "/users/me" and GET "/users/:id", a GET of "/users/me" ends here.
    if (!route) {
        d.allow_ = &ep.allow;
        return d;
    }

    // Names and values pair up by position, since registration and matching pass the parameter
    // nodes in the same order.
    for (std::uint8_t i = 0; i < m.count; ++i) {
        req.params_[i] = {route->param_names[i], m.values[i]};
    }
    req.param_count_ = m.count;
    if (m.has_tail) {
        req.has_tail_ = true;
        req.tail_ = m.tail;
    } else if (route->kind == RouteKind::mount) {
        req.has_tail_ = true;  // the prefix itself: the tail is "/"
        req.tail_ = {};
    }
    d.route_ = route;
    // `never` sets neither flag, short_read sets both, and may_block sets only may_block_.
    d.may_block_ = route->blocking != Blocking::never;
    d.in_place_first_ = route->blocking == Blocking::short_read;
    return d;
}

// May be called several times for one request, because PoolRun runs it again after each wait, so
// it must not use up anything it points to. A session is returned only for an accepted upgrade.
Routed Router::Dispatch::run(Request& req) const {
    if (fallback_) return {(*fallback_)(req), {}};
    if (allow_) {
        Response r = empty_response(Status::method_not_allowed);
        r.headers.set(beast_http::field::allow, *allow_);
        return {std::move(r), {}};
    }
    if (!route_) return {empty_response(Status::not_found), {}};
    if (route_->kind != RouteKind::websocket) return {route_->handler(req), {}};
    WsUpgrade upgrade = route_->ws_handler(req);
    if (!upgrade.accepted()) return {std::move(upgrade.refusal()), {}};
    return {empty_response(Status::switching_protocols), std::move(upgrade.session())};
}

}  // namespace kuv::http
