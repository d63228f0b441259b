/*
 * Pins down how a granted scope string is split into words, how those words answer a needed scope,
 * and which scopes are announced as supported.
 */
#include "kuv/auth/scopes.hpp"

#include <gtest/gtest.h>

namespace kuv::auth {
namespace {

TEST(Scopes, ParsesWordsAtSpaces) {
    // The double and trailing spaces yield no empty word, and the repeated notes:read counts once.
    EXPECT_EQ(parse_scope_set("notes:read  mcp:* notes:read "), (ScopeSet{"mcp:*", "notes:read"}));
    EXPECT_TRUE(parse_scope_set("").empty());
    EXPECT_TRUE(parse_scope_set("   ").empty());
    // Only the space separates: a tab stays inside the word, which then matches nothing.
    EXPECT_EQ(parse_scope_set("a\tb"), (ScopeSet{"a\tb"}));
}

TEST(Scopes, HasScopeKnowsOnlyExactWordsAndTheTwoWildcards) {
    struct Case {
        ScopeSet granted;
        std::string_view needed;
        bool expected;
    };
    // mcp:* grants boards:write despite the different prefix, whereas notes:* is no wildcard and
    // does not grant even notes:read.
    const Case cases[] = {
        {{"notes:read"}, "notes:read", true},  {{"notes:read"}, "notes:write", false},
        {{"notes:read"}, "Notes:read", false}, {{"mcp:*"}, "boards:write", true},
        {{"*"}, "identity:manage", true},      {{"notes:*"}, "notes:read", false},
        {{"MCP:*"}, "notes:read", false},      {{}, "notes:read", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_scope(c.granted, c.needed), c.expected) << c.needed;
}

TEST(Scopes, SupportedScopesAreTheAnnouncedThirteen) {
    EXPECT_EQ(kSupportedScopes.size(), 13u);
    EXPECT_EQ(kSupportedScopes.back(), "mcp:*");
    EXPECT_TRUE(is_supported_scope("identity:manage"));
    // Granting * satisfies has_scope, yet it is not among the announced scopes.
    EXPECT_FALSE(is_supported_scope("*"));
    EXPECT_FALSE(is_supported_scope("notes:admin"));
}

}  // namespace
}  // namespace kuv::auth
