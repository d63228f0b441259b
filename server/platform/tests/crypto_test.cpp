/*
 * Compares the hash, HMAC and HKDF functions with fixed answers, written as lowercase hex, then
 * checks two things that have no fixed answer: random output that varies and equality that
 * respects length. The HKDF test runs its two steps in order, since expansion takes the key that
 * extraction returns.
 */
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

// RFC 5869 test cases 1 (salt and info) and 3 (neither), checked with `openssl kdf` as well.
TEST(Crypto, HkdfSha256MatchesRfc5869) {
    struct Case {
        std::string salt, info, prk, okm;
    } cases[] = {
        {"000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"", "", "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    Bytes ikm(22, 0x0b);
    for (const auto& c : cases) {
        auto prk = hkdf_sha256_extract(*hex_decode(c.salt), ikm);
        ASSERT_TRUE(prk) << prk.error();
        EXPECT_EQ(hex_encode(*prk), c.prk);
        // The buffer's size is the request: 42 bytes take the first 32-byte block and 10 bytes of
        // the second.
        Bytes okm(42);
        auto r = hkdf_sha256_expand(*prk, *hex_decode(c.info), okm);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(hex_encode(okm), c.okm);
    }
    // No salt is the RFC's default of 32 zero bytes.
    EXPECT_EQ(*hkdf_sha256_extract({}, ikm), *hkdf_sha256_extract(Bytes(32, 0), ikm));
    // The expand step ends at 255 blocks.
    Bytes too_long(255 * 32 + 1);
    // 255 blocks of 32 bytes are 8160, so 8161 would need a 256th, past what the RFC's one-byte
    // block counter can number.
    EXPECT_FALSE(hkdf_sha256_expand(*hkdf_sha256_extract({}, ikm), {}, too_long));
}

TEST(Crypto, RandomBytesDiffer) {
    EXPECT_NE(random_bytes(32), random_bytes(32));
    EXPECT_TRUE(constant_time_equal(as_bytes("ab"), as_bytes("ab")));
    // A shared prefix is not enough: the lengths, 2 and 3, already differ.
    EXPECT_FALSE(constant_time_equal(as_bytes("ab"), as_bytes("abc")));
}
