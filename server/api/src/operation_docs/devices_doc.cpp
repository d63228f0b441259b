// Documented operations of the device routes.
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

// The only read of the three, so it has held() where the other two have writes().
ordered list_devices_operation() {
    return Operation("devices", "list_devices")
        .respond_json("200", "List of registered devices for this identity",
                      array_of("DeviceResponse"))
        .held()
        .bearer()
        .done();
}

// The 404 text covers an unknown id and another identity's device alike, so the documented answer
// does not reveal which it was.
ordered delete_device_operation() {
    return Operation("devices", "delete_device")
        .param(uuid_path_param("id", "Device ID"))
        .respond("204", "Device deleted (access revoked immediately)")
        .fail("404", "Not a device of this identity")
        .bearer()
        .writes()
        .done();
}

// Uses the same 404 text as deleting; keep the two alike if the ownership rule changes.
ordered rename_device_operation() {
    return Operation("devices", "rename_device")
        .param(uuid_path_param("id", "Device ID"))
        .json_body(ref("RenameBody"))
        .respond("200", "Device renamed")
        .fail("404", "Not a device of this identity")
        .bearer()
        .writes()
        .done();
}

}  // namespace kuv::api::doc
