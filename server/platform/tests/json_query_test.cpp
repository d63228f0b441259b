// Query records read from form-encoded query texts.
#include <gtest/gtest.h>

#include "json_test_records.hpp"

namespace kuv::json::test {
namespace {

// A query error is one plain message with no path or position, so a pair of strings holds a case.
template <class T>
void expect_query_failures(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [query, message] : cases) {
        auto result = read_query<T>(query);
        if (result) {
            ADD_FAILURE() << "read: " << query;
            continue;
        }
        EXPECT_EQ(result.error(), message) << query;
    }
}

TEST(JsonQuery, RequiredUuid) {
    // `page` and `board` are not fields of the record and are passed over; `board` shows that a
    // shared beginning is not a match.
    auto query = read_query<NotesQuery>("page=2&board_id=" + kId + "&board=x");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->board_id.to_string(), kId);
    // %7B and %7D are decoded to braces before the UUID is read.
    auto braced = read_query<NotesQuery>("board_id=%7B" + kId + "%7D");
    ASSERT_TRUE(braced) << braced.error();
    EXPECT_EQ(braced->board_id.to_string(), kId);

    // A key without `=` has an empty value, so the UUID fails rather than the field being absent.
    // A second `board_id` is refused even when it repeats the same value.
    expect_query_failures<NotesQuery>({
        {"", "missing field `board_id`"},
        {"page=1", "missing field `board_id`"},
        {"board_id=",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 0"},
        {"board_id",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 0"},
        {"board_id=" + kId + "&board_id=" + kId, "duplicate field `board_id`"},
        // Pairs are taken in order: the first fault is the one reported.
        {"board_id=x&board_id=" + kId, "UUID parsing failed: invalid character: found `x` at 1"},
    });
}

TEST(JsonQuery, OptionalFieldsAndDecoding) {
    auto none = read_query<RelatedQuery>("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->note_id || none->tag || none->top_k);

    struct Case {
        std::string query;
        std::string tag;
    };
    // Empty pairs between `&` are dropped, and a pair splits at its first `=`, so a later one
    // stays in the value. A `%` with no hex digits after it stays as it is; a byte that is not
    // UTF-8, like FF, becomes U+FFFD. Keys are decoded as well: `t%61g` is `tag`.
    for (const Case& c : std::vector<Case>{{"tag=", ""},
                                           {"tag=a+b%20c%2B", "a b c+"},
                                           {"x=1&&tag=t&", "t"},
                                           {"tag=100%&y", "100%"},
                                           {"tag=%e2%86%92=", "\xE2\x86\x92="},
                                           {"tag=%FFa",
                                            "\xEF\xBF\xBD"
                                            "a"},
                                           {"t%61g=k", "k"}}) {
        auto query = read_query<RelatedQuery>(c.query);
        ASSERT_TRUE(query) << c.query << ": " << query.error();
        EXPECT_EQ(query->tag, c.tag) << c.query;
    }

    // A "+" in the query text itself is a space; the sign arrives as %2B.
    auto top = read_query<RelatedQuery>("top_k=%2B5&note_id=" + kId);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->top_k, 5u);
    EXPECT_EQ(top->note_id->to_string(), kId);
    EXPECT_EQ(read_query<RelatedQuery>("top_k=18446744073709551615")->top_k, UINT64_MAX);

    // An optional field that is present must still parse: empty text is an error, not an absent
    // value. `top_k` is unsigned, so a minus is an invalid digit, and `+5` arrives as a space and
    // a 5. The too-large case is 2^64, one past the value read above.
    expect_query_failures<RelatedQuery>({
        {"top_k=", "cannot parse integer from empty string"},
        {"top_k=-1", "invalid digit found in string"},
        {"top_k=-", "invalid digit found in string"},
        {"top_k=%2B", "invalid digit found in string"},
        {"top_k=+5", "invalid digit found in string"},
        {"top_k=1.5", "invalid digit found in string"},
        {"top_k=18446744073709551616", "number too large to fit in target type"},
        {"top_k=1&top_k=1", "duplicate field `top_k`"},
        {"note_id=",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 0"},
    });
}

TEST(JsonQuery, SignedIntegers) {
    auto query = read_query<LimitQuery>("limit=-5&offset=-9223372036854775808");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->limit, -5);
    EXPECT_EQ(query->offset, INT64_MIN);
    // The first fault from the left is the one reported: `99999999999x` passes the 32-bit limit
    // before its `x` is reached, while `12a` is in range until the `a`. Signed fields tell too
    // small from too large.
    expect_query_failures<LimitQuery>({
        {"limit=2147483648", "number too large to fit in target type"},
        {"limit=-2147483649", "number too small to fit in target type"},
        {"limit=99999999999x", "number too large to fit in target type"},
        {"limit=12a", "invalid digit found in string"},
        {"limit=%201", "invalid digit found in string"},
        {"limit", "cannot parse integer from empty string"},
        {"offset=1", "missing field `limit`"},
        {"limit=1&offset=9223372036854775808", "number too large to fit in target type"},
    });
}

}  // namespace
}  // namespace kuv::json::test
