#pragma once
// OAuth access tokens: EdDSA-signed JWTs that the token endpoint issues and that the REST bearer
// authenticator and the MCP endpoint verify, plus the random authorization codes.
//
// `OAuthSigner` is built once at start-up from the "oauth_signing_key.pem" text, with the public
// URL as issuer and audience, and is read-only afterwards: share one instance (for example as a
// shared_ptr<const OAuthSigner>) across threads. Verification parses no key material, and a
// token verified once is served from a bounded cache of verified tokens until its "exp"; one whose
// signature failed is refused again from a bounded cache of refused ones (copies of a signer share
// both).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kuv/platform/keys.hpp"
#include "kuv/platform/refused_token_cache.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/platform/verified_token_cache.hpp"

namespace kuv::auth {

// The token's payload; written with the members in this order.
struct AccessClaims {
    platform::Uuid sub;        // the identity the client acts for
    platform::Uuid device_id;  // the device through which the identity approved the client
    std::string client_id;
    std::string scope;  // space-separated scope words, as stored with the grant
    std::int64_t iat = 0;
    std::int64_t exp = 0;  // always iat + 900 for tokens issued here
    std::string iss;
    std::string aud;
};

struct IssuedAccessToken {
    std::string token;
    platform::Timestamp expires_at;  // exact, not rounded to seconds
};

class OAuthSigner {
  public:
    static constexpr std::int64_t kLifetimeSeconds = 900;

    // Errors: where the text is not UTF-8, "invalid Ed25519 private key PEM: {}", or
    // "DecodingKey: {}" (the derived public key not reading back), each with its reason.
    static std::expected<OAuthSigner, std::string> from_ed25519_pem(std::string_view pem,
                                                                    std::string issuer,
                                                                    std::string audience);

    // Error: "JWT encode: {}" (a client id or scope that is not UTF-8).
    std::expected<IssuedAccessToken, std::string> issue(const platform::Uuid& sub,
                                                        const platform::Uuid& device_id,
                                                        std::string_view client_id,
                                                        std::string_view scope) const;

    // Error: "JWT validate: {}". Callers treat every error alike and never show its text.
    // A token stays usable 60 s past its "exp"; the cache serves it only until "exp" itself, and
    // the leeway is then checked in full each time. Its claims are checked before its signature,
    // so a token without this signer's "iss" and "aud" (a device token) costs no signature check.
    std::expected<AccessClaims, std::string> verify(std::string_view token) const;

    const std::string& issuer() const { return issuer_; }
    const std::string& audience() const { return audience_; }

  private:
    OAuthSigner() = default;

    platform::Ed25519Key signing_key_;
    platform::Ed25519PublicKey verification_key_;
    std::string issuer_;
    std::string audience_;
    std::shared_ptr<platform::VerifiedTokenCache<AccessClaims>> verified_;
    std::shared_ptr<platform::RefusedTokenCache> refused_;
};

// 32 random bytes as unpadded base64url: 43 characters of [A-Za-z0-9_-].
std::string generate_auth_code();

}  // namespace kuv::auth
