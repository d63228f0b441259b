#include "kuv/platform/keys.hpp"

#include <gtest/gtest.h>

#include "kuv/platform/encoding.hpp"

using namespace kuv::platform;

TEST(Keys, PrivatePemIsPkcs8V2WithCrlfAnd64CharLines) {
    Ed25519Key k = ed25519_generate();
    std::string pem = ed25519_private_pem(k);
    ASSERT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\r\n"));
    ASSERT_TRUE(pem.ends_with("-----END PRIVATE KEY-----\r\n"));
    // Every line ends in CR LF and none is longer than 64 characters.
    std::size_t start = 0;
    while (start < pem.size()) {
        std::size_t end = pem.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        if (pem[start] != '-') {
            EXPECT_LE(end - start, 64u);
        }
        EXPECT_EQ(pem.substr(start, end - start).find('\n'), std::string::npos);
        start = end + 2;
    }
    std::string body = pem.substr(29, pem.size() - 29 - 27);
    std::erase(body, '\r');
    std::erase(body, '\n');
    auto der = base64_decode(body);
    ASSERT_TRUE(der);
    ASSERT_EQ(der->size(), 83u);
    EXPECT_EQ((*der)[4], 0x01) << "version 2 (encoded as 1) carries the public key";

    auto back = ed25519_from_private_pem(pem);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->seed, k.seed);
    EXPECT_EQ(back->public_key, k.public_key);
}

TEST(Keys, ReadsPkcs8V1WithLfOnly) {
    // RFC 8410 section 10.3 example key.
    const char* v1 =
        "-----BEGIN PRIVATE KEY-----\n"
        "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
        "-----END PRIVATE KEY-----\n";
    auto k = ed25519_from_private_pem(v1);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(hex_encode(k->public_key),
              "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
    auto pub = ed25519_from_public_pem(ed25519_public_pem(k->public_key));
    ASSERT_TRUE(pub);
    EXPECT_EQ(*pub, k->public_key);
}

TEST(Keys, RefusesNonEd25519AndGarbage) {
    EXPECT_FALSE(ed25519_from_private_pem(""));
    EXPECT_FALSE(ed25519_from_private_pem(
        "-----BEGIN PRIVATE KEY-----\r\nAAAA\r\n-----END PRIVATE KEY-----\r\n"));
}

TEST(Keys, SignAndVerify) {
    Ed25519Key k = ed25519_generate();
    auto sig = ed25519_sign(k, as_bytes("message"));
    EXPECT_TRUE(ed25519_verify(k.public_key, as_bytes("message"), sig));
    EXPECT_FALSE(ed25519_verify(k.public_key, as_bytes("messagE"), sig));

    // A key read once checks like the bytes it came from, and its copies share it.
    auto from_pem = Ed25519PublicKey::from_pem(ed25519_public_pem(k.public_key));
    ASSERT_TRUE(from_pem) << from_pem.error();
    EXPECT_EQ(from_pem->raw(), k.public_key);
    Ed25519PublicKey copy = *from_pem;
    EXPECT_TRUE(copy.verify(as_bytes("message"), sig));
    EXPECT_FALSE(copy.verify(as_bytes("messagE"), sig));
    EXPECT_FALSE(copy.verify(as_bytes("message"), ByteView(sig.data(), 63)));
    auto other = Ed25519PublicKey::from_raw(ed25519_generate().public_key);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->verify(as_bytes("message"), sig));
    EXPECT_FALSE(Ed25519PublicKey{}.verify(as_bytes("message"), sig));
    EXPECT_TRUE(Ed25519PublicKey{}.empty());

    EXPECT_FALSE(Ed25519PublicKey::from_pem("not a key"));
    // An X25519 key in the same armour is not a signing key.
    const char* x25519 =
        "-----BEGIN PUBLIC KEY-----\n"
        "MCowBQYDK2VuAyEAhSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\n"
        "-----END PUBLIC KEY-----\n";
    EXPECT_FALSE(Ed25519PublicKey::from_pem(x25519));
}

TEST(Keys, X25519MatchesRfc7748AndAgrees) {
    auto alice = hex_decode("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    std::array<std::uint8_t, 32> a{};
    std::copy(alice->begin(), alice->end(), a.begin());
    EXPECT_EQ(hex_encode(x25519_public_key(a)),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    std::array<std::uint8_t, 32> b{};
    b.fill(7);
    auto ab = x25519_shared_secret(a, x25519_public_key(b));
    auto ba = x25519_shared_secret(b, x25519_public_key(a));
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(*ab, *ba);
}
