/*
 * Turns an OAuth refusal into text: the error code as its protocol word, the description, or both,
 * as the refusal's shown field selects.
 */
#include "kuv/api/oauth_refusal.hpp"

namespace kuv::api {

std::string_view oauth_code_word(OAuthErrorCode code) {
    switch (code) {
        case OAuthErrorCode::InvalidRequest:
            return "invalid_request";
        case OAuthErrorCode::InvalidGrant:
            return "invalid_grant";
        case OAuthErrorCode::UnsupportedGrantType:
            return "unsupported_grant_type";
        case OAuthErrorCode::InvalidScope:
            return "invalid_scope";
        case OAuthErrorCode::InvalidRedirectUri:
            return "invalid_redirect_uri";
        case OAuthErrorCode::InvalidClientMetadata:
            return "invalid_client_metadata";
    }
    // Reached only by a value outside the listed codes, which reads as the general error.
    return "invalid_request";
}

std::string OAuthRefusal::reason() const {
    switch (shown) {
        case Shown::Description:
            return description;
        case Shown::Code:
            return std::string(oauth_code_word(code));
        case Shown::CodeAndDescription:
            break;
    }
    // For InvalidGrant with the description "code expired" this gives "invalid_grant: code
    // expired".
    return std::string(oauth_code_word(code)) + ": " + description;
}

}  // namespace kuv::api
