#pragma once
// Records of an identity's profile and keys, its devices, invites and registration. Every field
// is text; the records check no form (trimming, lengths, UUID and hexadecimal forms are the
// routes' tests).
#include <optional>
#include <string>

#include "kuv/platform/json/describe.hpp"

namespace kuv::api {

// Body of PATCH "/identity/me".
struct UpdateNameBody {
    std::string friendly_name;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("UpdateNameBody",
                      field("friendly_name", &UpdateNameBody::friendly_name)
                          .doc("1–40 characters, must be unique across all identities"));
    }
};

// Body of PUT "/identity/me/pubkey".
struct RegisterPubkeyBody {
    std::string public_key_x25519;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("RegisterPubkeyBody",
                      field("public_key_x25519", &RegisterPubkeyBody::public_key_x25519)
                          .doc("Hex-encoded 32-byte X25519 public key"));
    }
};

// Body of POST "/devices/:id/rename".
struct RenameBody {
    std::string name;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("RenameBody", field("name", &RenameBody::name));
    }
};

// Body of POST "/invites"; without a label the invite keeps the empty text.
struct CreateInviteBody {
    std::optional<std::string> label;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("CreateInviteBody", field("label", &CreateInviteBody::label));
    }
};

// Body of POST "/register".
struct RegisterBody {
    std::optional<std::string> invite_token;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "RegisterBody",
            field("invite_token", &RegisterBody::invite_token)
                .doc("Invite token (required unless server runs with --open-registration)"));
    }
};

// Body of POST "/auth/device"; the route parses the two ids as UUIDs.
struct RegisterDeviceBody {
    std::string device_id;
    std::string identity_id;
    std::string pub_key_x25519;
    std::string pub_key_ed25519;
    std::string name;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("RegisterDeviceBody", field("device_id", &RegisterDeviceBody::device_id),
                      field("identity_id", &RegisterDeviceBody::identity_id),
                      field("pub_key_x25519", &RegisterDeviceBody::pub_key_x25519),
                      field("pub_key_ed25519", &RegisterDeviceBody::pub_key_ed25519),
                      field("name", &RegisterDeviceBody::name));
    }
};

// Body of POST "/auth/register": all three must be there, though the route uses none.
struct RegisterIdentityBody {
    std::string uuid;
    std::string pseudo;
    std::string avatar;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("RegisterIdentityBody", field("uuid", &RegisterIdentityBody::uuid),
                      field("pseudo", &RegisterIdentityBody::pseudo),
                      field("avatar", &RegisterIdentityBody::avatar));
    }
};

// An identity as the identity routes answer it.
struct IdentityResponse {
    std::string id;
    std::string friendly_name;
    std::optional<std::string> public_key_x25519;  // left out, never null, when none

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("IdentityResponse", field("id", &IdentityResponse::id),
                      field("friendly_name", &IdentityResponse::friendly_name),
                      field("public_key_x25519", &IdentityResponse::public_key_x25519)
                          .doc("Hex-encoded X25519 public key, if registered")
                          .skip_if_absent());
    }
};

// Answer of GET "/identity/me/privkey".
struct PrivkeyResponse {
    std::string private_key_x25519;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("PrivkeyResponse",
                      field("private_key_x25519", &PrivkeyResponse::private_key_x25519)
                          .doc("Hex-encoded raw 32-byte X25519 private key — only served to "
                               "authenticated clients of this local server."));
    }
};

// Element of the answer of GET "/devices".
struct DeviceResponse {
    std::string id;
    std::string name;
    std::string pub_key_ed25519;
    std::string last_seen;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("DeviceResponse", field("id", &DeviceResponse::id),
                      field("name", &DeviceResponse::name),
                      field("pub_key_ed25519", &DeviceResponse::pub_key_ed25519),
                      field("last_seen", &DeviceResponse::last_seen));
    }
};

// An invite as the invite routes answer it.
struct InviteResponse {
    std::string token;
    std::string label;
    std::string created_at;
    std::optional<std::string> revoked_at;  // null while the invite is valid

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("InviteResponse", field("token", &InviteResponse::token),
                      field("label", &InviteResponse::label),
                      field("created_at", &InviteResponse::created_at),
                      field("revoked_at", &InviteResponse::revoked_at));
    }
};

// Answer of POST "/register".
struct RegisterResponse {
    std::string jwt;
    std::string identity_id;
    std::string device_id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("RegisterResponse", field("jwt", &RegisterResponse::jwt),
                      field("identity_id", &RegisterResponse::identity_id),
                      field("device_id", &RegisterResponse::device_id));
    }
};

// Answer of POST "/auth/device".
struct RegisterDeviceResponse {
    std::string token;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("RegisterDeviceResponse", field("token", &RegisterDeviceResponse::token));
    }
};

}  // namespace kuv::api
