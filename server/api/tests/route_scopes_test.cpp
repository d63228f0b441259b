// The route-to-scope table that narrows access tokens on the REST routes.
#include "kuv/api/route_scopes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kuv::api {
namespace {

using M = http::Method;

// Compares the whole scope list, order included, so /export must answer boards:read before
// notes:read.
TEST(RouteScopes, EachAreaAsksItsReadOrWriteScope) {
    struct Case {
        M method;
        std::string_view path;
        std::vector<std::string_view> scopes;
    };
    // The rows pin the edges of the table: HEAD counts as a read, a note's blob asks for audio
    // scopes though its path starts like the other notes paths, and even reading a link's status
    // needs link:manage. /notesx shows that an area's name must fill its whole segment, and
    // /%6Eotes, where %6E encodes n, that the path is matched without decoding.
    const Case cases[] = {
        {M::get, "/notes", {"notes:read"}},
        {M::head, "/notes/x", {"notes:read"}},
        {M::post, "/notes", {"notes:write"}},
        {M::delete_, "/notes/x", {"notes:write"}},
        {M::get, "/notes/shared", {"notes:read"}},
        {M::put, "/notes/x/dek", {"notes:write"}},
        {M::get, "/notes/x/blob", {"audio:read"}},
        {M::put, "/notes/x/blob", {"audio:write"}},
        {M::patch, "/blocks/x", {"notes:write"}},
        {M::get, "/pages", {"notes:read"}},
        {M::post, "/links/reconcile-title", {"notes:write"}},
        {M::get, "/tags/x/blocks", {"notes:read"}},
        {M::get, "/suggestions/related", {"notes:read"}},
        {M::post, "/embeddings/upsert", {"notes:write"}},
        {M::get, "/boards", {"boards:read"}},
        {M::put, "/boards/x/keys/y", {"boards:write"}},
        {M::get, "/journal", {"journal:read"}},
        {M::post, "/journal", {"journal:write"}},
        {M::get, "/link/status/x", {"link:manage"}},
        {M::post, "/link/init", {"link:manage"}},
        {M::get, "/identity/me", {"identity:manage"}},
        {M::delete_, "/devices/x", {"identity:manage"}},
        {M::post, "/invites", {"identity:manage"}},
        {M::get, "/export", {"boards:read", "notes:read"}},
        // Outside the table: only the wildcards open it.
        {M::get, "/settings", {"*"}},
        {M::get, "/", {"*"}},
        {M::get, "/notesx", {"*"}},
        {M::get, "/%6Eotes", {"*"}},
    };
    for (const auto& c : cases) {
        // All rows fail at the same line below, so the trace names the method and path of the one
        // that did.
        SCOPED_TRACE(std::string(http::beast_http::to_string(c.method)) + " " +
                     std::string(c.path));
        EXPECT_EQ(route_scopes(c.method, c.path), c.scopes);
    }
}

TEST(RouteScopes, WildcardsCoverEveryRouteAndNothingElseWidens) {
    EXPECT_TRUE(scopes_cover_route({"*"}, M::get, "/settings"));
    EXPECT_TRUE(scopes_cover_route({"mcp:*"}, M::delete_, "/devices/x"));
    // A route with several scopes needs them all, but held in either order: the table lists these
    // two the other way round.
    EXPECT_TRUE(scopes_cover_route({"notes:read", "boards:read"}, M::get, "/export"));
    EXPECT_FALSE(scopes_cover_route({"notes:read"}, M::get, "/export"));
    EXPECT_FALSE(scopes_cover_route({"notes:read"}, M::post, "/notes"));
    // An area wildcard does not count: notes:* is not taken in place of notes:read.
    EXPECT_FALSE(scopes_cover_route({"notes:*"}, M::get, "/notes"));
    EXPECT_FALSE(scopes_cover_route({}, M::get, "/boards"));
}

}  // namespace
}  // namespace kuv::api
