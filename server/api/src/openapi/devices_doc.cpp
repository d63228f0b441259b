// Documented operations of the device routes.
#include "openapi/doc.hpp"

namespace kuv::api::doc {

// The items refer to the DeviceResponse component, so its fields are described in one place.
ordered list_devices_operation() {
    return Operation("devices", "list_devices")
        .respond_json("200", "List of registered devices for this identity",
                      array_of("DeviceResponse"))
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

// The id is a UUID parameter, so its schema is the shared Uuid component and not a plain string.
ordered delete_device_operation() {
    return Operation("devices", "delete_device")
        .param(uuid_path_param("id", "Device ID"))
        .respond("204", "Device deleted (access revoked immediately)")
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

// The new name travels in a required RenameBody; the 200 is documented without content.
ordered rename_device_operation() {
    return Operation("devices", "rename_device")
        .param(uuid_path_param("id", "Device ID"))
        .json_body(ref("RenameBody"))
        .respond("200", "Device renamed")
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

}  // namespace kuv::api::doc
