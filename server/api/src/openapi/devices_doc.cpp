// Documented operations of the device routes.
#include "openapi/doc.hpp"

namespace kuv::api::doc {

PathItem list_devices_path_item() {
    return Operation("get", "/devices", "devices", "list_devices")
        .respond_json("200", "List of registered devices for this identity",
                      array_of("DeviceResponse"))
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

PathItem delete_device_path_item() {
    return Operation("delete", "/devices/{id}", "devices", "delete_device")
        .param(uuid_path_param("id", "Device ID"))
        .respond("204", "Device deleted (access revoked immediately)")
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

PathItem rename_device_path_item() {
    return Operation("post", "/devices/{id}/rename", "devices", "rename_device")
        .param(uuid_path_param("id", "Device ID"))
        .json_body(ref("RenameBody"))
        .respond("200", "Device renamed")
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

}  // namespace kuv::api::doc
