/*
 * Checks that the more lenient UUID reader maps four spellings (hyphenated, 32 bare digits,
 * braced, urn:uuid: prefixed) to one value, and refuses near misses of each.
 */
#include "kuv/platform/uuid_text.hpp"

#include <gtest/gtest.h>

using kuv::platform::parse_uuid_text;

TEST(UuidText, ReadsTheFourFormsInEitherCase) {
    for (const char* text :
         {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
          "67e5504410b1426f9247BB680E5FE0C8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
          "urn:uuid:67e55044-10b1-426F-9247-bb680e5fe0c8"}) {
        auto u = parse_uuid_text(text);
        ASSERT_TRUE(u) << text;
        EXPECT_EQ(u->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8") << text;
    }
}

TEST(UuidText, RefusesEverythingElse) {
    // The forms do not combine: braces and the prefix both need the hyphenated body. The prefix
    // must be lowercase, and nothing is trimmed, so a leading space is enough to be refused.
    for (const char* text :
         {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e5504410b1426f9247bb680e5fe0c",
          "67e5504410b1426f9247bb680e5fe0cg", "67e55044-10b1-426f-9247_bb680e5fe0c8",
          "67e5504-410b1-426f-9247-bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8",
          "(67e55044-10b1-426f-9247-bb680e5fe0c8)", "{67e5504410b1426f9247bb680e5fe0c8}",
          "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
          "urn:uuid:67e5504410b1426f9247bb680e5fe0c8", " 67e55044-10b1-426f-9247-bb680e5fe0c8"})
        EXPECT_FALSE(parse_uuid_text(text)) << text;
}
