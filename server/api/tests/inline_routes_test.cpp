// Which API routes run in place on the connection's thread: exactly those that answer from memory
// (health, Swagger UI and its document, the web client). Everything that may reach the database
// goes to the blocking pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kuv/api/routes.hpp"

namespace kuv::api {
namespace {

TEST(ApiRoutes, OnlyRoutesThatNeverTouchTheDatabaseRunInPlace) {
    // Nothing here runs a handler, so the state needs no database.
    auto state = std::make_shared<const AppState>(AppState::Options{});
    const http::Router router = api_routes(state);
    struct Case {
        http::Method method;
        const char* target;
        bool may_block;
    };
    const Case cases[] = {
        {http::Method::get, "/health", false},
        {http::Method::head, "/health", false},
        {http::Method::get, "/swagger-ui", false},
        {http::Method::get, "/swagger-ui/", false},
        {http::Method::get, "/swagger-ui/index.html", false},
        {http::Method::get, "/api-docs/openapi.json", false},
        {http::Method::get, "/", false},
        {http::Method::get, "/assets/app.js", false},
        {http::Method::post, "/settings", false},
        {http::Method::get, "/notes", true},
        {http::Method::post, "/notes", true},
        {http::Method::get, "/boards", true},
        {http::Method::get, "/ws", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(http::beast_http::to_string(c.method)) + " " + c.target);
        http::Request req(http::Request::Message{c.method, c.target, 11}, {}, {});
        EXPECT_EQ(router.find(req).may_block(), c.may_block);
    }
}

}  // namespace
}  // namespace kuv::api
