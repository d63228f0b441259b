// The shared checks: strict Base64, UUID arguments, error texts.
#include <gtest/gtest.h>

#include "kuv/mcp/error.hpp"

using namespace kuv::mcp;

TEST(McpChecks, Base64IsStrict) {
    auto text = [](std::string_view in) {
        auto r = decode_base64(in);
        // The leading "!" keeps an error apart from decoded text, as it is no Base64 output
        // expected here.
        return r ? std::string(r->begin(), r->end()) : "!" + r.error();
    };
    EXPECT_EQ(text(""), "");
    EXPECT_EQ(text("QUJD"), "ABC");
    EXPECT_EQ(text("QUI="), "AB");
    // Missing padding, whitespace, data after padding, the URL-safe alphabet and padding alone all
    // give the same error text.
    for (auto bad : {"QUI", "QQ", "QUJD\n", "QQ==QQ", "QU-D", "QU_D", "====", "QUJ D"})
        EXPECT_EQ(text(bad), "!invalid base64 char") << bad;
}

TEST(McpChecks, UuidArgumentsAndDisplayTexts) {
    const std::string id = "6f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55";
    // Hyphenated, bare uppercase, braced and URN forms must all come back as the lowercase
    // hyphenated text.
    for (const std::string& form :
         {id, std::string("6F1C2A1E8B0E4C5E9A3F2D7B9E1C4A55"), "{" + id + "}", "urn:uuid:" + id}) {
        auto r = parse_uuid_arg(form);
        ASSERT_TRUE(r) << form;
        EXPECT_EQ(r->to_string(), id);
    }
    // One trailing space is enough for a refusal, and the message repeats the argument untrimmed.
    auto bad = parse_uuid_arg(id + " ");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "invalid argument: invalid UUID: " + id + " ");

    // `other` shows its text as given, while the kinds below put their own prefix before it.
    EXPECT_EQ(McpError::other("note not found").display(), "note not found");
    EXPECT_EQ(McpError::missing_scope("boards:read").display(), "missing scope: boards:read");
    EXPECT_EQ(McpError::unauthorized("no access to this note").display(),
              "unauthorized: no access to this note");
    EXPECT_EQ(McpError::not_found("x").display(), "not found: x");
    EXPECT_EQ(empty_object_schema().dump(), R"({"properties":{},"type":"object"})");
}
