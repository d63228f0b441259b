#pragma once
// Records of device linking through a link session. Every field is text; the session token
// stays text because the link routes look sessions up by the text as given.
#include <optional>
#include <string>

#include "kuv/platform/json/describe.hpp"

namespace kuv::api {

// Body of POST "/link/confirm"; without a device name the route names the device
// "Web Browser".
struct ConfirmLinkBody {
    std::string token;
    std::optional<std::string> device_name;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ConfirmLinkBody", field("token", &ConfirmLinkBody::token),
                      field("device_name", &ConfirmLinkBody::device_name));
    }
};

// Answer of POST "/link/init"; `code` is four decimal digits, leading zeros kept.
struct InitLinkResponse {
    std::string token;
    std::string code;
    std::string expires_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "InitLinkResponse", field("token", &InitLinkResponse::token),
            field("code", &InitLinkResponse::code).doc("4-digit PIN code to display to the user"),
            field("expires_at", &InitLinkResponse::expires_at));
    }
};

// Answer of GET "/link/:token".
struct LinkInfoResponse {
    std::string token;
    std::string code;
    std::string status;
    std::string expires_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("LinkInfoResponse", field("token", &LinkInfoResponse::token),
                      field("code", &LinkInfoResponse::code),
                      field("status", &LinkInfoResponse::status)
                          .doc(R"("pending" | "confirmed" | "expired")"),
                      field("expires_at", &LinkInfoResponse::expires_at));
    }
};

// Answer of GET "/link/status/:token"; `jwt` only for a confirmed session that holds one.
struct LinkStatusResponse {
    std::string status;
    std::optional<std::string> jwt;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("LinkStatusResponse",
                      field("status", &LinkStatusResponse::status)
                          .doc(R"("pending" | "confirmed" | "expired")"),
                      field("jwt", &LinkStatusResponse::jwt)
                          .doc(R"(JWT for the new device, present only when status = "confirmed")")
                          .skip_if_absent());
    }
};

// Answer of GET "/link/by-code/:code" (not documented): `jwt` is always written, null unless the
// session is confirmed and still holds the device token.
struct LinkByCodeResponse {
    std::string token;
    std::string status;
    std::optional<std::string> jwt;
    std::string expires_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("LinkByCodeResponse", field("token", &LinkByCodeResponse::token),
                      field("status", &LinkByCodeResponse::status),
                      field("jwt", &LinkByCodeResponse::jwt),
                      field("expires_at", &LinkByCodeResponse::expires_at));
    }
};

}  // namespace kuv::api
