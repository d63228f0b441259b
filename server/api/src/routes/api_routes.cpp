// The API router, built from the route table; the web client answers every path the table does
// not name.
#include <stdexcept>
#include <string>
#include <type_traits>

#include "kuv/api/reads_in_place.hpp"
#include "kuv/api/request_log.hpp"
#include "kuv/api/routes.hpp"
#include "routes/route_table.hpp"

namespace kuv::api {
namespace {

// Thrown while api_routes builds the router, so a row that contradicts its handler's kind stops
// the build of the router instead of showing up at some later request.
[[noreturn]] void bad_row(const Route& route, const char* why) {
    throw std::logic_error("route table: " + std::string(route.path) + ": " + why);
}

// A route of short reads tries its handler in place first (reads_in_place.hpp).
http::Handler tried_in_place(const std::shared_ptr<const AppState>& state, http::Handler handler) {
    // The closure holds its own shared pointer, so the state lives as long as the handler.
    // reads_in_place_first can ask for a run elsewhere after the handler has already run, so one
    // request may run it twice: a row marked short_read must have a handler that is fit to repeat.
    return [state, handler = std::move(handler)](http::Request& req) {
        return reads_in_place_first(*state, req, handler);
    };
}

void add(http::Router& router, const Route& route, const std::shared_ptr<const AppState>& state) {
    std::visit(
        [&](const auto& h) {
            using H = std::decay_t<decltype(h)>;
            // The kind of handler is settled at compile time for each alternative of the variant,
            // and each kind gets its own wrapper before it is registered.
            if constexpr (std::is_same_v<H, Bearer>) {
                http::Handler handler = bearer(state, h.handler);
                // Only bearer routes are tried in place. The attempt goes around the wrapper that
                // bearer made, so whatever that wrapper does before the handler is part of the
                // attempt and is repeated with it.
                if (route.blocking == http::Blocking::short_read)
                    handler = tried_in_place(state, std::move(handler));
                router.route(route.method, route.path, std::move(handler), route.blocking);
            } else if constexpr (std::is_same_v<H, Optional>) {
                router.route(route.method, route.path, optional_caller(state, h.handler),
                             route.blocking);
            } else if constexpr (std::is_same_v<H, Public>) {
                router.route(route.method, route.path, public_route(state, h.handler),
                             route.blocking);
            } else if constexpr (std::is_same_v<H, Plain>) {
                router.route(route.method, route.path, h.make(state), route.blocking);
            } else if constexpr (std::is_same_v<H, Socket>) {
                // The upgrade checks a token against the database, so it may block.
                if (route.method != http::Method::get ||
                    route.blocking != http::Blocking::may_block)
                    bad_row(route, "a WebSocket route is a GET that may block");
                // router.websocket is given neither method nor blocking, so without the check
                // above a row that says otherwise would be accepted and its values ignored. The
                // same holds for the redirect below.
                router.websocket(route.path, [state, handler = h.handler](http::Request& req) {
                    return handler(state, req);
                });
            } else {
                // A new alternative of the variant without a branch of its own fails to compile
                // here.
                static_assert(std::is_same_v<H, Redirect>);
                if (route.method != http::Method::get || route.blocking != http::Blocking::never)
                    bad_row(route, "a redirect is a GET that never blocks");
                router.redirect(route.path, std::string(h.location));
            }
        },
        route.handler);
}

}  // namespace

http::Router api_routes(std::shared_ptr<const AppState> state) {
    http::Router router;
    for (const Route& route : route_table()) add(router, route, state);
    // Registered as never blocking, so serve_spa must not come to wait on the database or other
    // slow work.
    router.fallback(
        [](http::Request& req) {
            http::Response r = serve_spa(req.path());
            // Only a build without the web client's files answers so.
            if (r.status == http::Status::internal_server_error)
                log_internal_answer(req, r.whole_body());
            return r;
        },
        http::Blocking::never);
    return router;
}

}  // namespace kuv::api
