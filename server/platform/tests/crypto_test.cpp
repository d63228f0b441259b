#include "kuv/platform/crypto.hpp"

#include <gtest/gtest.h>

#include "kuv/platform/encoding.hpp"

using namespace kuv::platform;

TEST(Crypto, ShaDigestsMatchKnownVectors) {
    EXPECT_EQ(hex_encode(sha256(as_bytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex_encode(sha384(as_bytes("abc"))),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
              "8086072ba1e7cc2358baeca134c825a7");
}

TEST(Crypto, HmacSha256MatchesRfc4231) {
    Bytes key(20, 0x0b);
    EXPECT_EQ(hex_encode(hmac_sha256(key, as_bytes("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

TEST(Crypto, RandomBytesDiffer) {
    EXPECT_NE(random_bytes(32), random_bytes(32));
    EXPECT_TRUE(constant_time_equal(as_bytes("ab"), as_bytes("ab")));
    EXPECT_FALSE(constant_time_equal(as_bytes("ab"), as_bytes("abc")));
}
