/*
 * Pins the text encodings in both directions: encoders against exact text, decoders against the
 * original bytes and against malformed input, which must give a result that tests false.
 */
#include "kuv/platform/encoding.hpp"

#include <gtest/gtest.h>

using namespace kuv::platform;

TEST(Encoding, Base64MatchesRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, enc] : cases) {
        EXPECT_EQ(base64_encode(as_bytes(plain)), enc);
        auto dec = base64_decode(enc);
        ASSERT_TRUE(dec) << enc;
        EXPECT_EQ(to_string(*dec), plain);
    }
}

TEST(Encoding, Base64RefusesBadText) {
    // `Zh==` has valid characters and padding, but `h` (33, 100001) leaves the bits 0001 after the
    // byte for `f`; `Zg==` leaves zeros.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zh==", "Zm 9v", "Zm9v\n"})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Encoding, Base64UrlIsUnpadded) {
    // The bits split into 62, 63 and 60, so both characters that differ from plain base64 appear.
    Bytes b = {0xfb, 0xff};
    EXPECT_EQ(base64url_encode(b), "-_8");
    EXPECT_EQ(*base64url_decode("-_8"), b);
}

TEST(Encoding, HexRoundTripsLowercase) {
    Bytes b = {0x00, 0xab, 0xff, 0x10};
    EXPECT_EQ(hex_encode(b), "00abff10");
    EXPECT_EQ(*hex_decode("00ABff10"), b);
    EXPECT_FALSE(hex_decode("abc"));
    EXPECT_FALSE(hex_decode("zz"));
}
