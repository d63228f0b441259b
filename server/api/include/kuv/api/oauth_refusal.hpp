#pragma once
// A refusal of an OAuth endpoint as a value: its RFC 6749 / RFC 7591 error code and description.
// The API error made from it (`ApiError::oauth`) answers both ways from this one value: the
// message in the form these endpoints have always written, and the "error" and
// "error_description" members that OAuth clients read.
#include <string>
#include <string_view>

namespace kuv::api {

enum class OAuthErrorCode {
    InvalidRequest,
    InvalidGrant,
    UnsupportedGrantType,
    InvalidScope,
    InvalidRedirectUri,
    InvalidClientMetadata,
};

// "invalid_request", "invalid_grant", "unsupported_grant_type", "invalid_scope",
// "invalid_redirect_uri", "invalid_client_metadata".
std::string_view oauth_code_word(OAuthErrorCode code);

struct OAuthRefusal {
    // How the message shows the refusal: each text is older than the codes and stays as it was.
    enum class Shown {
        CodeAndDescription,  // "invalid_grant: code expired"
        Description,         // "missing code"
        Code,                // "invalid_grant"
    };

    OAuthErrorCode code;
    std::string description;
    Shown shown = Shown::CodeAndDescription;

    // The reason of the API error: "bad request: " comes in front of it.
    std::string reason() const;
};

}  // namespace kuv::api
