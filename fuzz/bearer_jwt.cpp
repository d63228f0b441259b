// Bearer tokens through every decoder that reads them: the JWT layer (EdDSA and HS256), the OAuth
// access-token check and the device-token check. The first byte picks the way in: a raw token,
// or a header and claims (split at the first NUL) that the target signs itself, so the claim
// checks behind the signature are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kuv/api/device_token.hpp"
#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/jwt.hpp"
#include "kuv/platform/keys.hpp"

namespace {

namespace p = kuv::platform;

struct Keys {
    p::Ed25519Key key = p::ed25519_from_seed({1, 2, 3});
    // Parsed once, as the server does at start-up.
    p::Ed25519PublicKey public_key = *p::Ed25519PublicKey::from_raw(key.public_key);
    std::string secret = "fuzz-hs256-secret";
    kuv::auth::OAuthSigner signer = *kuv::auth::OAuthSigner::from_ed25519_pem(
        p::ed25519_private_pem(key), "http://127.0.0.1:3000", "http://127.0.0.1:3000");
};

void decode_everywhere(const Keys& k, std::string_view token) {
    p::JwtValidation strict{.issuer = "http://127.0.0.1:3000",
                            .audience = "http://127.0.0.1:3000",
                            .now = 1'700'000'000};
    (void)p::jwt_decode_eddsa(token, k.public_key);
    (void)p::jwt_decode_eddsa(token, k.public_key, strict);
    (void)p::jwt_decode_hs256(token, p::as_bytes(k.secret), strict);
    (void)p::jws_verify_eddsa(token, k.public_key);
    (void)k.signer.verify(token);
    (void)kuv::api::verify_device_jwt(token, k.public_key);
    if (auto decoded = p::jwt_decode_hs256(token, p::as_bytes(k.secret))) {
        (void)p::jwt_claim_string(decoded->claims, "sub");
        (void)p::jwt_claim_int64(decoded->claims, "iat");
        (void)p::jwt_claim_uint64(decoded->claims, "exp");
        (void)p::jwt_claim_uuid(decoded->claims, "device_id");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Keys keys;
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        decode_everywhere(keys, rest);
        return 0;
    }
    auto nul = rest.find('\0');
    std::string_view header = rest.substr(0, nul);
    std::string_view claims = nul == std::string_view::npos ? "" : rest.substr(nul + 1);
    decode_everywhere(keys, p::jws_sign_eddsa(header, p::as_bytes(claims), keys.key));
    std::string input =
        p::base64url_encode(p::as_bytes(header)) + "." + p::base64url_encode(p::as_bytes(claims));
    auto mac = p::hmac_sha256(p::as_bytes(keys.secret), p::as_bytes(input));
    decode_everywhere(keys, input + "." + p::base64url_encode(mac));
    return 0;
}
