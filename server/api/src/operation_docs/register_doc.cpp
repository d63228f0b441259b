// Documented operations of registration and device authentication (tag "auth"). Only the
// device registration needs a bearer token.
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

// No bearer flag, so the own 403 keeps its text without the scope suffix. limited() adds the
// shared 429 with Retry-After, and writes() adds 503 and 507.
ordered register_operation() {
    return Operation("auth", "register")
        .json_body(ref("RegisterBody"))
        .respond_json("200", "Identity and device created", ref("RegisterResponse"))
        .fail("403", "Invite required or invalid")
        .limited()
        .writes()
        .done();
}

// No flags are set, so 201 is the only response in the result.
ordered register_identity_operation() {
    return Operation("auth", "register_identity")
        .json_body(ref("RegisterIdentityBody"))
        .respond("201", "Identity registered (stub)")
        .done();
}

// The own 500 reports a device_id clash. held() is not set, so the shared 500 is not involved; the
// 403 gets the scope suffix.
ordered register_device_operation() {
    return Operation("auth", "register_device")
        .json_body(ref("RegisterDeviceBody"))
        .respond_json("201", "Device registered, returns JWT", ref("RegisterDeviceResponse"))
        .fail("400", "Invalid request")
        .fail("403", "The identity is not the caller's")
        .fail("500", "The device_id names a device already; nothing was written")
        .bearer()
        .writes()
        .done();
}

}  // namespace kuv::api::doc
