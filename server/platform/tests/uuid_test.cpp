/*
 * Pins the text form of UUIDs from both sides: generated ids must print as distinct version 4
 * text, and parsing must take uppercase digits, print them in lowercase and refuse other shapes.
 */
#include "kuv/platform/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

using kuv::platform::Uuid;

TEST(Uuid, NewV4IsRandomVersion4InLowercaseHyphenatedText) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string s = Uuid::new_v4().to_string();
        ASSERT_EQ(s.size(), 36u);
        // Index 14 opens the third group, where the version digit stands. Index 19 opens the
        // fourth, whose two top bits are 10, leaving 8, 9, a or b.
        EXPECT_EQ(s[14], '4');
        EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
        for (char c : s) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ParseRoundTripsAndRefusesOtherForms) {
    auto u = Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    // The \xff literal is split because the hex escape would otherwise swallow the digits after
    // it.
    for (const char* bad :
         {"", "67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c",
          "67e55044-10b1-426f-9247_bb680e5fe0c8", "g7e55044-10b1-426f-9247-bb680e5fe0c8",
          "67e55044-10b1-426f-9247-bb680e5fe0cG", "67e55044-10b1-426f-9247-bb680e5fe-c8",
          "67e55044-10b1-426f-9247-bb680e5fe0c8-",
          "\xff"
          "7e55044-10b1-426f-9247-bb680e5fe0c8"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}
