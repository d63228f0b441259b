// Documented operations of registration and device authentication (tag "auth"). Only the
// device registration needs a bearer token.
#include "openapi/doc.hpp"

namespace kuv::api::doc {

// The path constant is a string_view, which does not convert to std::string implicitly, hence the
// explicit conversion. No bearer is required, as this call is what creates the identity and
// device.
PathItem register_path_item() {
    return Operation("post", std::string(register_path), "auth", "register")
        .json_body(ref("RegisterBody"))
        .respond_json("200", "Identity and device created", ref("RegisterResponse"))
        .respond("403", "Invite required or invalid")
        .done();
}

// The 201 promises no content, so a client learns only that it succeeded.
PathItem register_identity_path_item() {
    return Operation("post", "/auth/register", "auth", "register_identity")
        .json_body(ref("RegisterIdentityBody"))
        .respond("201", "Identity registered (stub)")
        .done();
}

// Needs a token to call and returns another one, the JWT, in RegisterDeviceResponse.
PathItem register_device_path_item() {
    return Operation("post", "/auth/device", "auth", "register_device")
        .json_body(ref("RegisterDeviceBody"))
        .respond_json("201", "Device registered, returns JWT", ref("RegisterDeviceResponse"))
        .respond("400", "Invalid request")
        .bearer()
        .done();
}

}  // namespace kuv::api::doc
