#pragma once
// The route table: every route of the API router declared once, with its method, path, handler,
// whether it may block, and its OpenAPI operation. `api_routes` registers every route, in table
// order (which is also the order of methods in a 405's "Allow"); the OpenAPI document describes
// the routes that have an operation.
//
// Adding a route:
//   1. write the handler in its group's file under `routes/` and declare it in `handlers.hpp`;
//   2. if the route is documented, write its operation in its group's `openapi/*_doc.cpp` and
//      declare it in `openapi/doc.hpp`;
//   3. add one row to the table in `route_table.cpp`:
//          {get, "/notes/:id", Bearer{get_note}, doc::get_note_operation, short_read},
//
// Paths are written once, in the router's syntax (":name" for one segment, "*name" for the rest of
// the path); the document's "{name}" form is derived from them.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kuv/api/handler.hpp"
#include "operation_docs/doc.hpp"

namespace kuv::api {

// How a route's handler reaches the router. Bearer, Optional and Public are the adapters of
// kuv/api/handler.hpp (the caller required, the caller if any, no caller).
struct Bearer {
    HandlerResult (*handler)(const AppState&, const Caller&, http::Request&);
};
struct Optional {
    HandlerResult (*handler)(const AppState&, const std::optional<Caller>&, http::Request&);
};
struct Public {
    HandlerResult (*handler)(const AppState&, http::Request&);
};
// A router handler of its own, made once at start-up (it may keep what it needs, such as the
// OpenAPI document).
struct Plain {
    http::Handler (*make)(const std::shared_ptr<const AppState>&);
};
// A GET that upgrades to a WebSocket when the handler accepts.
struct Socket {
    http::WsUpgrade (*handler)(const std::shared_ptr<const AppState>&, http::Request&);
};
// A GET answered with 303 and this location.
struct Redirect {
    std::string_view location;
};
using RouteHandler = std::variant<Bearer, Optional, Public, Plain, Socket, Redirect>;

// Describes the route's operation in the document.
using OperationDoc = doc::ordered (*)();

struct Route {
    http::Method method;
    std::string_view path;
    RouteHandler handler;
    OperationDoc doc = nullptr;  // none: the route is not in the document
    http::Blocking blocking = http::Blocking::may_block;
};

std::span<const Route> route_table();

// The document's form of a router path: "/notes/:id" is "/notes/{id}". A "*name" tail has no
// OpenAPI form, so a documented route with one is a programming error (std::logic_error).
std::string openapi_path(std::string_view router_path);

}  // namespace kuv::api
