// The route table is the one source of the router and the OpenAPI document: its paths convert to
// the document's syntax, each built row runs where it says, and what the document says about
// authentication is what the handler does.
#include "routes/route_table.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "kuv/api/routes.hpp"

namespace kuv::api {
namespace {

std::string describe(const Route& route) {
    return std::string(http::beast_http::to_string(route.method)) + " " + std::string(route.path);
}

// A request path that the route's pattern matches: every parameter segment becomes "x".
std::string sample_target(std::string_view pattern) {
    std::string out;
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        std::size_t end = pattern.find('/', pos + 1);
        if (end == std::string_view::npos) end = pattern.size();
        std::string_view segment = pattern.substr(pos, end - pos);
        bool param = segment.starts_with("/:") || segment.starts_with("/*");
        out += param ? std::string_view("/x") : segment;
        pos = end;
    }
    return out;
}

TEST(RouteTable, RouterPathsConvertToTheDocumentsSyntax) {
    const std::pair<const char*, const char*> cases[] = {
        {"/notes", "/notes"},
        {"/notes/:id", "/notes/{id}"},
        {"/notes/:id/blob", "/notes/{id}/blob"},
        {"/boards/:id/shares/:identity_id", "/boards/{id}/shares/{identity_id}"},
        {"/link/status/:token", "/link/status/{token}"},
        {"/a:b/c", "/a:b/c"},  // only a whole segment is a parameter
        {"/", "/"},
    };
    for (auto [router_path, expected] : cases) EXPECT_EQ(openapi_path(router_path), expected);
    EXPECT_THROW(openapi_path("/swagger-ui/*rest"), std::logic_error);
}

TEST(RouteTable, EveryRowRunsWhereItsRowSays) {
    // Nothing here runs a handler, so the state needs no database.
    auto state = std::make_shared<const AppState>(AppState::Options{});
    const http::Router router = api_routes(state);
    for (const Route& route : route_table()) {
        SCOPED_TRACE(describe(route));
        http::Request req(http::Request::Message{route.method, sample_target(route.path), 11}, {},
                          {});
        const auto found = router.find(req);
        EXPECT_EQ(found.may_block(), route.blocking != http::Blocking::never);
        EXPECT_EQ(found.tries_in_place(), route.blocking == http::Blocking::short_read);
    }
}

TEST(RouteTable, DocumentedSecurityIsTheHandlersAuthentication) {
    for (const Route& route : route_table()) {
        if (!route.doc) continue;
        SCOPED_TRACE(describe(route));
        EXPECT_EQ(route.doc().contains("security"), std::holds_alternative<Bearer>(route.handler));
    }
}

}  // namespace
}  // namespace kuv::api
