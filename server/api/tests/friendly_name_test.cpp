// Friendly names: White_Space trimming by the Unicode property, lengths in code points.
#include <gtest/gtest.h>

#include <string>

#include "kuv/api/ops/friendly_name.hpp"

namespace kuv::api::ops {
namespace {

TEST(FriendlyName, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"  alice  ", "alice"},
        {"\t\n\v\f\r alice \r\n", "alice"},
        {"\u00A0alice\u3000", "alice"},  // no-break and ideographic space
        {"\u2028\u2029\u0085alice\u202F\u205F", "alice"},
        {"\u1680\u2000\u200Aalice", "alice"},
        {"a\u3000 b", "a\u3000 b"},      // inner white space stays
        {"\u200Balice", "\u200Balice"},  // zero width space is no White_Space
        {"\uFEFFalice", "\uFEFFalice"},  // nor is the byte order mark
        {"\u180Ealice", "\u180Ealice"},  // nor, since Unicode 6.3, U+180E
        {" \u00A0 ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(FriendlyName, LengthIsCountedInCodePoints) {
    std::string forty_two_byte;
    for (int i = 0; i < 40; ++i) forty_two_byte += "\u00E9";  // é, two bytes each
    std::string forty_one_two_byte = forty_two_byte + "\u00E9";
    std::string forty_four_byte;
    for (int i = 0; i < 40; ++i) forty_four_byte += "\U0001F600";
    struct Case {
        std::string typed;
        bool accepted;
    } cases[] = {
        {"a", true},
        {std::string(40, 'x'), true},
        {std::string(41, 'x'), false},
        {"  " + std::string(40, 'x') + "  ", true},
        {forty_two_byte, true},
        {forty_one_two_byte, false},
        {forty_four_byte, true},
        {"", false},
        {" \t\u3000", false},
    };
    for (const auto& c : cases) {
        auto r = checked_friendly_name(c.typed);
        EXPECT_EQ(r.has_value(), c.accepted) << c.typed;
        if (!r)
            EXPECT_EQ(r.error().display(), "bad request: friendly_name must be 1–40 characters");
    }
}

}  // namespace
}  // namespace kuv::api::ops
