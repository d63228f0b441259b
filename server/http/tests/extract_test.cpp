// The extractors' answers: statuses and exact plain-text rejections.
#include <gtest/gtest.h>

#include <string>

#include "kuv/http/json_extract.hpp"
#include "kuv/http/router.hpp"

namespace kuv::http {
namespace {

// A request routed through "/things/:id" so that the path value is set as in the server.
Request routed_request(std::string target,
                       std::vector<std::pair<std::string, std::string>> headers = {},
                       std::string body = {}) {
    // Built on the first call and shared by all later ones; the handlers only have to exist, since
    // the tests look at the request and not at the routed answer.
    static const Router router = [] {
        Router r;
        r.get("/things/:id", [](Request&) { return empty_response(Status::ok); });
        r.post("/things", [](Request&) { return empty_response(Status::ok); });
        return r;
    }();
    // The target picks the method: "/things/x" goes to the GET route and sets `id`, while plain
    // "/things" goes to the POST route, which the body tests use. The 11 stands for HTTP/1.1.
    Request::Message m{target.find("/things/") == 0 ? Method::get : Method::post, target, 11};
    for (auto& [k, v] : headers) m.insert(k, v);
    m.body() = std::move(body);
    Request req(std::move(m), {}, {});
    // The response is dropped. The call is made for its effect on `req`, which leaves here with
    // the path value that path_uuid and path_text look up.
    router.handle(req);
    return req;
}

std::string content_type(const Response& r) {
    return std::string(r.headers[beast_http::field::content_type]);
}

TEST(PathUuid, AcceptsEveryTextFormAsOneValue) {
    // The braces are percent-encoded, so that form passes only if the path value is decoded before
    // it is parsed as a UUID. The upper-case form must come back in lower case, as the shared
    // expectation below shows.
    const char* forms[] = {
        "/things/67e55044-10b1-426f-9247-bb680e5fe0c8",
        "/things/67E55044-10B1-426F-9247-BB680E5FE0C8",
        "/things/67e5504410b1426f9247bb680e5fe0c8",
        "/things/%7B67e55044-10b1-426f-9247-bb680e5fe0c8%7D",
        "/things/urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (const char* target : forms) {
        SCOPED_TRACE(target);
        auto id = path_uuid(routed_request(target), "id");
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    }
}

// Positions in these texts count from 1 and include any prefix: "urn:uuid:" takes 9 characters and
// the `z` is the 36th of the UUID, which gives 45. Groups count from 0, so the last of the five is
// group 4. The two bytes of %C3%A9 are one character and are quoted whole, not split in the
// middle.
TEST(PathUuid, RefusesWithTheReason) {
    struct Case {
        const char* target;
        const char* text;
    } cases[] = {
        {"/things/g", "Invalid URL: UUID parsing failed: invalid character: found `g` at 1"},
        {"/things/1234",
         "Invalid URL: UUID parsing failed: invalid length: expected length 32 for simple format, "
         "found 4"},
        {"/things/67e55044-10b1-426f-9247-bb680e5fe0c",
         "Invalid URL: UUID parsing failed: invalid group length in group 4: expected 12, found "
         "11"},
        {"/things/67e55044-10b1-426f-9247",
         "Invalid URL: UUID parsing failed: invalid group count: expected 5, found 4"},
        {"/things/urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz",
         "Invalid URL: UUID parsing failed: invalid character: found `z` at 45"},
        {"/things/%C3%A9",
         "Invalid URL: UUID parsing failed: invalid character: found `\xC3\xA9` at 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto id = path_uuid(routed_request(c.target), "id");
        // Has to stop the test on failure, because the lines below read error(), which is valid
        // only when there is no value.
        ASSERT_FALSE(id.has_value());
        EXPECT_EQ(id.error().status, Status::bad_request);
        EXPECT_EQ(id.error().body, c.text);
        EXPECT_EQ(content_type(id.error()), "text/plain; charset=utf-8");
    }
}

TEST(PathText, DecodesPercentEscapesAndRefusesBadOnes) {
    EXPECT_EQ(path_text(routed_request("/things/Ann%20Lee%E2%82%AC"), "id").value(),
              "Ann Lee\xE2\x82\xAC");
    EXPECT_EQ(path_text(routed_request("/things/a+b"), "id").value(),
              "a+b");  // "+" is no space in a path
    // Three different failures: %FF decodes to a byte that UTF-8 never uses, %zz has no hex
    // digits, and %E2%82 is a three-byte character without its last byte. Only the common start of
    // the text is compared, not the reason after it.
    for (const char* target : {"/things/%FF", "/things/%zz", "/things/%E2%82"}) {
        SCOPED_TRACE(target);
        auto text = path_text(routed_request(target), "id");
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error().status, Status::bad_request);
        EXPECT_TRUE(text.error().body.starts_with("Invalid URL: ")) << text.error().body;
    }
}

// Records shaped like the API's.
struct ShareBoardBody {
    std::string target;
    // Ties the name on the wire to the member. The JSON and form tests both read this record, so
    // one description serves both formats, and the name given here is the one quoted in "missing
    // field `target`".
    static constexpr auto describe() {
        return json::record("ShareBoardBody", json::field("target", &ShareBoardBody::target));
    }
};
// Its only field is a UUID and not a string, so the query tests also cover a value that is present
// but cannot be converted.
struct NotesQuery {
    platform::Uuid board_id;
    static constexpr auto describe() {
        return json::record("NotesQuery", json::field("board_id", &NotesQuery::board_id));
    }
};

// Accepted are `application/json` and `application/` subtypes ending in `+json`, in any letter
// case and with any parameters after the semicolon. The near misses fix the edges: `jsonx` only
// begins like it, `json+x` has the suffix the wrong way round, and `text/json` has the wrong main
// type.
TEST(JsonBodyExtractor, NeedsAJsonContentType) {
    struct Case {
        const char* content_type;  // nullptr: no header
        bool accepted;
    } cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {"application/vnd.api+json", true},
        {"application/merge-patch+json ; q=1", true},
        {nullptr, false},
        {"", false},
        {"text/plain", false},
        {"text/json", false},
        {"application/jsonx", false},
        {"application/json+x", false},
        {"application/x-www-form-urlencoded", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type ? c.content_type : "<none>");
        std::vector<std::pair<std::string, std::string>> headers;
        // A null pointer leaves the header out, while "" sends it with an empty value; both must
        // be refused.
        if (c.content_type) headers.emplace_back("Content-Type", c.content_type);
        // The body is valid for the record in every case, so the content type alone decides the
        // outcome.
        auto r =
            json_body<ShareBoardBody>(routed_request("/things", headers, "{\"target\":\"x\"}"));
        EXPECT_EQ(r.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(r.error().status, Status::unsupported_media_type);
            EXPECT_EQ(r.error().body, "Expected request with `Content-Type: application/json`");
        }
    }
}

// Text that breaks off or does not fit JSON's shape gives 400, and well-formed JSON that does not
// fit the record gives 422. An array fills the fields by position: in `["a","b"]` the "a" is taken
// as `target`, and the quote opening "b", at column 6, is already too much. In `{"target":5}` the
// 5 stands at column 11. An empty body is reported at column 0.
TEST(JsonBodyExtractor, MapsReaderFailuresToStatusAndText) {
    struct Case {
        const char* body;
        Status status;
        const char* text;
    } cases[] = {
        {"", Status::bad_request,
         "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
        {"{", Status::bad_request,
         "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column "
         "1"},
        {"[\"a\",\"b\"]", Status::bad_request,
         "Failed to parse the request body as JSON: trailing characters at line 1 column 6"},
        {"{}", Status::unprocessable_entity,
         "Failed to deserialize the JSON body into the target type: missing field `target` at line "
         "1 column 2"},
        {"{\"target\":5}", Status::unprocessable_entity,
         "Failed to deserialize the JSON body into the target type: target: invalid type: integer "
         "`5`, expected a string at "
         "line 1 column 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = json_body<ShareBoardBody>(
            routed_request("/things", {{"Content-Type", "application/json"}}, c.body));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().status, c.status);
        EXPECT_EQ(r.error().body, c.text);
        EXPECT_EQ(content_type(r.error()), "text/plain; charset=utf-8");
    }
    // Reading ends with the closing brace, so the ` x` behind the object does not fail the
    // request, unlike the surplus element inside the array above.
    auto ok = json_body<ShareBoardBody>(routed_request(
        "/things", {{"Content-Type", "application/json"}}, "{\"target\":\"ann\"} x"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->target, "ann");
}

// Unlike a body, a query string gives 400 for a missing field and for a bad value alike. A key the
// record does not know is passed over, so `?other=1` is reported as the missing `board_id` and not
// as an unknown name.
TEST(Query, MapsReaderFailuresTo400) {
    struct Case {
        const char* target;
        const char* text;
    } cases[] = {
        {"/things/x", "Failed to deserialize query string: missing field `board_id`"},
        {"/things/x?other=1", "Failed to deserialize query string: missing field `board_id`"},
        {"/things/x?board_id=g",
         "Failed to deserialize query string: UUID parsing failed: invalid character: found `g` at "
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = query<NotesQuery>(routed_request(c.target));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().status, Status::bad_request);
        EXPECT_EQ(r.error().body, c.text);
    }
    // The 32-digit form is accepted here as in a path, and the extra `x=1` does no harm.
    auto ok = query<NotesQuery>(
        routed_request("/things/x?board_id=67e5504410b1426f9247bb680e5fe0c8&x=1"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->board_id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
}

// The three outcomes in order: another content type gives 415 before the body matters, a form
// without the field gives 422, and a complete form gives the record. The charset parameter must
// not spoil the match of the type.
TEST(FormBody, NeedsTheFormContentType) {
    auto wrong = form_body<ShareBoardBody>(
        routed_request("/things", {{"Content-Type", "application/json"}}, "target=a"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().status, Status::unsupported_media_type);
    EXPECT_EQ(wrong.error().body,
              "Form requests must have `Content-Type: application/x-www-form-urlencoded`");

    std::vector<std::pair<std::string, std::string>> form{
        {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    auto bad = form_body<ShareBoardBody>(routed_request("/things", form, "action=approve"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().status, Status::unprocessable_entity);
    EXPECT_EQ(bad.error().body, "Failed to deserialize form body: missing field `target`");
    // In a form "+" is a space and %21 is "!", whereas the path test above keeps its "+" as it
    // stands.
    auto ok = form_body<ShareBoardBody>(routed_request("/things", form, "target=Ann+Lee%21"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->target, "Ann Lee!");
}

// Pieces are split at ";" and lose the blanks around them, then the name must match in full and in
// the same letter case. A piece without "=" is no cookie, but `kuv_session=` is one with an empty
// value. When the name occurs twice the first wins.
TEST(Cookie, FindsTheFirstPieceOfThatName) {
    struct Case {
        const char* header;
        std::optional<std::string> value;
    } cases[] = {
        {"kuv_session=tok", "tok"},
        {"a=1; kuv_session=tok; b=2", "tok"},
        {"a=1;   kuv_session=tok  ;b=2", "tok"},
        {"kuv_session=first; kuv_session=second", "first"},
        {"kuv_session=", ""},
        {"Kuv_session=tok", std::nullopt},
        {"kuv_sessionx=tok", std::nullopt},
        {"xkuv_session=tok", std::nullopt},
        {"kuv_session", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // Held in a variable so that the request still exists when the value found in it is copied
        // into a string below.
        auto req = routed_request("/things/x", {{"Cookie", c.header}});
        auto v = cookie(req, "kuv_session");
        // Compares optionals and not plain strings, so that an empty cookie and an absent one stay
        // different results.
        EXPECT_EQ(v ? std::optional<std::string>(std::string(*v)) : std::nullopt, c.value);
    }
    EXPECT_FALSE(cookie(routed_request("/things/x"), "kuv_session").has_value());
}

}  // namespace
}  // namespace kuv::http
