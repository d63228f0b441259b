// The router's matching rules, as one table of requests against a route table shaped like the
// server's own (literal and parameter siblings, differently named parameters, a mount, a tail
// route, a redirect, a WebSocket route and a fallback).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kuv/http/router.hpp"

namespace kuv::http {
namespace {

// Each handler answers its own name followed by the path values it asked for.
Handler named(std::string name, std::vector<std::string> params = {}) {
    return [name = std::move(name), params = std::move(params)](Request& req) {
        std::string body = name;
        for (const auto& p : params)
            body += " " + p + "=" + std::string(req.param(p).value_or("<none>"));
        if (!req.tail().empty()) body += " tail=" + std::string(req.tail());
        return text_response(Status::ok, body);
    };
}

Router build_router() {
    Router r;
    r.redirect("/swagger-ui", "/swagger-ui/");
    r.get("/swagger-ui/*file", named("swagger", {"file"}));
    r.get("/health", named("health"));
    r.get("/notes", named("list_notes"));
    r.post("/notes", named("create_note"));
    r.get("/notes/titles", named("list_note_titles"));
    r.get("/notes/shared", named("get_shared_with_me"));
    r.get("/notes/:id", named("get_note", {"id"}));
    r.del("/notes/:id", named("delete_note", {"id"}));
    r.patch("/notes/:id", named("patch_note", {"id"}));
    r.get("/notes/:id/blob", named("get_blob", {"id"}));
    r.put("/notes/:id/blob", named("put_blob", {"id"}));
    r.get("/notes/:note_id/blocks", named("list_note_blocks", {"note_id", "id"}));
    r.get("/blocks/:id/versions", named("list_block_versions", {"id"}));
    r.post("/blocks/:block_id/versions/:version_id/restore",
           named("restore_block_version", {"block_id", "version_id"}));
    r.post("/link/init", named("init_link"));
    r.get("/link/by-code/:code", named("link_by_code", {"code"}));
    r.get("/link/:token", named("get_link", {"token"}));
    r.post("/link/confirm", named("confirm_link"));
    r.websocket("/ws", [](Request&) -> WsUpgrade { return empty_response(Status::unauthorized); });
    r.mount("/mcp", named("mcp"));
    r.fallback(named("spa"));
    return r;
}

struct Case {
    Method method;
    const char* target;
    unsigned status;
    const char* body;   // expected body, or "" for none
    const char* allow;  // expected "Allow", or nullptr when there must be none
};

TEST(Router, MatchesTheTable) {
    const Router router = build_router();
    const Case cases[] = {
        {Method::get, "/health", 200, "health", nullptr},
        {Method::get, "/health?x=1", 200, "health", nullptr},
        {Method::get, "/notes", 200, "list_notes", nullptr},
        {Method::post, "/notes", 200, "create_note", nullptr},
        // A literal beats a parameter, whatever the order of registration.
        {Method::get, "/notes/titles", 200, "list_note_titles", nullptr},
        {Method::get, "/notes/shared", 200, "get_shared_with_me", nullptr},
        {Method::get, "/notes/1234", 200, "get_note id=1234", nullptr},
        {Method::patch, "/notes/1234", 200, "patch_note id=1234", nullptr},
        // Values stay percent-encoded until an extractor decodes them.
        {Method::get, "/notes/a%20b", 200, "get_note id=a%20b", nullptr},
        // A literal branch that fails further down falls back to the parameter.
        {Method::get, "/notes/titles/blob", 200, "get_blob id=titles", nullptr},
        // Each route sees the names of its own pattern.
        {Method::get, "/notes/n1/blocks", 200, "list_note_blocks note_id=n1 id=<none>", nullptr},
        {Method::post, "/blocks/b1/versions/v2/restore", 200,
         "restore_block_version block_id=b1 version_id=v2", nullptr},
        {Method::get, "/blocks/b1/versions", 200, "list_block_versions id=b1", nullptr},
        {Method::get, "/link/by-code/1234", 200, "link_by_code code=1234", nullptr},
        {Method::get, "/link/abcd", 200, "get_link token=abcd", nullptr},
        // A known path with another method is 405 and never reaches a parameter route.
        {Method::get, "/link/confirm", 405, "", "POST"},
        {Method::get, "/link/init", 405, "", "POST"},
        {Method::options, "/notes", 405, "", "GET, HEAD, POST"},
        {Method::post, "/notes/1234", 405, "", "GET, HEAD, DELETE, PATCH"},
        {Method::delete_, "/ws", 405, "", "GET, HEAD"},
        // HEAD is answered by the GET handler (the connection drops the body).
        {Method::head, "/health", 200, "health", nullptr},
        {Method::head, "/notes/1234/blob", 200, "get_blob id=1234", nullptr},
        // Exact, case-sensitive paths; a parameter needs a non-empty segment.
        {Method::get, "/notes/", 200, "spa", nullptr},
        {Method::get, "/Notes", 200, "spa", nullptr},
        {Method::get, "/health/", 200, "spa", nullptr},
        {Method::get, "/notes//blob", 200, "spa", nullptr},
        {Method::get, "/notes/1/blob/x", 200, "spa", nullptr},
        // Everything else goes to the fallback, whatever the method.
        {Method::get, "/", 200, "spa", nullptr},
        {Method::get, "//", 200, "spa", nullptr},
        {Method::options, "/nowhere", 200, "spa", nullptr},
        {Method::post, "/nowhere", 200, "spa", nullptr},
        {Method::get, "/settings/profile", 200, "spa", nullptr},
        // Redirect and tail route.
        {Method::get, "/swagger-ui", 303, "", nullptr},
        {Method::get, "/swagger-ui/", 200, "swagger file= tail=/", nullptr},
        {Method::get, "/swagger-ui/index.html", 200, "swagger file=index.html tail=/index.html",
         nullptr},
        {Method::get, "/swagger-ui/a/b.js", 200, "swagger file=a/b.js tail=/a/b.js", nullptr},
        {Method::post, "/swagger-ui/index.html", 405, "", "GET, HEAD"},
        // The mount takes every method on its path and below it.
        {Method::get, "/mcp", 200, "mcp tail=/", nullptr},
        {Method::put, "/mcp", 200, "mcp tail=/", nullptr},
        {Method::options, "/mcp/", 200, "mcp tail=/", nullptr},
        {Method::delete_, "/mcp/a/b", 200, "mcp tail=/a/b", nullptr},
        {Method::get, "/mcpx", 200, "spa", nullptr},
        // A WebSocket route's refusal is the answer.
        {Method::get, "/ws", 401, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(beast_http::to_string(c.method)) + " " + c.target);
        Request req(Request::Message{c.method, c.target, 11}, {}, {});
        Routed routed = router.handle(req);
        EXPECT_EQ(static_cast<unsigned>(routed.response.status), c.status);
        EXPECT_EQ(routed.response.body, c.body);
        auto allow = routed.response.headers.find(beast_http::field::allow);
        if (c.allow) {
            ASSERT_NE(allow, routed.response.headers.end());
            EXPECT_EQ(allow->value(), c.allow);
        } else {
            EXPECT_EQ(allow, routed.response.headers.end());
        }
        EXPECT_FALSE(routed.websocket);
    }
}

TEST(Router, RedirectNamesItsLocation) {
    const Router router = build_router();
    Request req(Request::Message{Method::get, "/swagger-ui", 11}, {}, {});
    Routed routed = router.handle(req);
    EXPECT_EQ(routed.response.headers[beast_http::field::location], "/swagger-ui/");
}

TEST(Router, WithoutFallbackUnknownPathsAre404) {
    Router r;
    r.get("/a", named("a"));
    Request req(Request::Message{Method::get, "/b", 11}, {}, {});
    EXPECT_EQ(r.handle(req).response.status, Status::not_found);
}

TEST(Router, RefusesBadRegistrations) {
    Router r;
    r.get("/notes/:id", named("get_note"));
    r.mount("/mcp", named("mcp"));
    EXPECT_THROW(r.get("/notes/:other", named("again")),
                 std::logic_error);                                     // same method, same path
    EXPECT_THROW(r.get("notes", named("x")), std::logic_error);         // no leading "/"
    EXPECT_THROW(r.get("/a/:", named("x")), std::logic_error);          // unnamed parameter
    EXPECT_THROW(r.get("/a/:x/:x", named("x")), std::logic_error);      // name twice
    EXPECT_THROW(r.get("/a/*rest/b", named("x")), std::logic_error);    // tail not last
    EXPECT_THROW(r.post("/mcp", named("x")), std::logic_error);         // mounted path
    EXPECT_THROW(r.mount("/notes/:id", named("x")), std::logic_error);  // path taken
    EXPECT_NO_THROW(r.post("/notes/:other", named("post")));            // another method is fine
}

}  // namespace
}  // namespace kuv::http
