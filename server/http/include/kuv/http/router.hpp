#pragma once
// The route table: handlers by method and path pattern, a mount that takes every method on a path
// and everything below it, WebSocket routes and one fallback. Built once at start-up, then shared
// read-only by every connection (no lock). Registration mistakes (a bad pattern, a method or a
// path taken twice) throw std::logic_error, so they stop start-up.
//
// Patterns are "/"-separated segments: literal text, ":name" (exactly one non-empty segment) or, as
// the last segment only, "*name" (the rest of the path, possibly empty). Matching is exact and
// case-sensitive ("/notes/" is not "/notes"); at each segment a literal beats a parameter, which
// beats a "*name" tail, whatever the order of registration, and a path that fails further down a
// literal branch falls back to the parameter branch. A path that matches a route whose methods do
// not include the request's answers 405 with an empty body and an "Allow" header; every GET also
// answers HEAD (the connection drops the body). Paths that match no route go to the fallback,
// whatever their method.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/http/request.hpp"
#include "kuv/http/response.hpp"
#include "kuv/http/websocket.hpp"

namespace kuv::http {

// A handler must not touch sockets. It runs where its route's Blocking says.
using Handler = std::function<Response(Request&)>;

// Whether a route's handler may block. Most may (database, files, a lock held elsewhere): they run
// on the blocking pool, so that a stalled one holds up neither I/O nor other routes. A handler that
// never blocks answers from memory; it runs in place on the connection's thread, which saves two
// thread hops, and it must then never wait on anything. A handler of short reads runs in place
// first, where it must not wait either: when it would have, it answers `run_elsewhere()` and
// runs again, on the blocking pool (so it must have changed nothing by then).
enum class Blocking : std::uint8_t { may_block, never, short_read };

// What the router decided for one request: the answer, or for an accepted WebSocket route the
// session to run once the connection is upgraded.
struct Routed {
    Response response;
    WsSession websocket;
};

class Router {
    struct Route;

  public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // One match of the router's table for one request, not yet run, so that the connection can
    // choose the thread it runs on. Valid while the router lives.
    class Dispatch {
      public:
        // False for a handler registered as never blocking and for the router's own answers
        // (405, and 404 without a fallback).
        bool may_block() const { return may_block_; }
        // For a handler of short reads: run in place first.
        bool tries_in_place() const { return in_place_first_; }
        // Runs the handler on the calling thread.
        Routed run(Request& request) const;

      private:
        friend class Router;
        const Route* route_ = nullptr;
        const Handler* fallback_ = nullptr;
        const std::string* allow_ = nullptr;  // the path is known, the method is not
        bool may_block_ = false;
        bool in_place_first_ = false;
    };

    void route(Method method, std::string_view pattern, Handler handler,
               Blocking blocking = Blocking::may_block);
    void get(std::string_view pattern, Handler h, Blocking b = Blocking::may_block) {
        route(Method::get, pattern, std::move(h), b);
    }
    void post(std::string_view pattern, Handler h, Blocking b = Blocking::may_block) {
        route(Method::post, pattern, std::move(h), b);
    }
    void put(std::string_view pattern, Handler h, Blocking b = Blocking::may_block) {
        route(Method::put, pattern, std::move(h), b);
    }
    void patch(std::string_view pattern, Handler h, Blocking b = Blocking::may_block) {
        route(Method::patch, pattern, std::move(h), b);
    }
    void del(std::string_view pattern, Handler h, Blocking b = Blocking::may_block) {
        route(Method::delete_, pattern, std::move(h), b);
    }

    // A GET route that upgrades to a WebSocket when its handler accepts.
    void websocket(std::string_view pattern, WsHandler handler);
    // Every method on `prefix` and on every path below it ("/mcp", "/mcp/", "/mcp/x/y"); the
    // handler finds the part below the prefix in Request::tail().
    void mount(std::string_view prefix, Handler handler, Blocking blocking = Blocking::may_block);
    // GET `path` answers `status` (303 by default) with "location: <location>" and no body. It
    // never blocks.
    void redirect(std::string_view path, std::string location, Status status = Status::see_other);
    // The handler for every path that no route names. Without one such paths get an empty 404.
    void fallback(Handler handler, Blocking blocking = Blocking::may_block);

    // Matches one request and fills its path values. Thread-safe once registration is over.
    Dispatch find(Request& request) const;
    // Matches and runs the handler for one request, on the calling thread.
    Routed handle(Request& request) const { return find(request).run(request); }

  private:
    struct Node;
    struct Endpoint;
    struct Match;

    Endpoint& endpoint_for(std::string_view pattern, Route& route);
    Route& add_route(Method method, std::string_view pattern);
    void attach(Method method, std::string_view pattern, std::unique_ptr<Route> route);
    bool match(const Node& node, std::string_view rest, std::size_t rest_begin, Match& m) const;

    std::unique_ptr<Node> root_;
    std::vector<std::unique_ptr<Route>> routes_;
    Handler fallback_;
    Blocking fallback_blocking_ = Blocking::may_block;
};

}  // namespace kuv::http
