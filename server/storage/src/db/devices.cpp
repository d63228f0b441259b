#include "kuv/storage/db/devices.hpp"
#include "done.hpp"

namespace kuv::storage {
Result<Device> device_from_row(const Row& row) {
    RowReader r(row);
    Device d{
        r.uuid("id"),   r.uuid("identity_id"), r.text("pub_key_x25519"), r.text("pub_key_ed25519"),
        r.text("name"), r.time("last_seen")};
    return r.finish(std::move(d));
}

Result<void> insert_device(Connection& conn, const Device& device) {
    return detail::done(
        execute(conn,
                "INSERT INTO devices (id, identity_id, pub_key_x25519, pub_key_ed25519, "
                "name, last_seen)\n             VALUES (?, ?, ?, ?, ?, ?)",
                device.id, device.identity_id, device.pub_key_x25519, device.pub_key_ed25519,
                device.name, device.last_seen));
}

Result<std::optional<Device>> fetch_device(Connection& conn, const Uuid& id) {
    return fetch_optional(conn,
                          "SELECT id, identity_id, pub_key_x25519, pub_key_ed25519, name, "
                          "last_seen FROM devices WHERE id = ?",
                          device_from_row, id);
}

Result<std::vector<Device>> fetch_identity_devices(Connection& conn, const Uuid& identity_id) {
    return fetch_all(conn,
                     "SELECT id, identity_id, pub_key_x25519, pub_key_ed25519, name, last_seen "
                     "FROM devices WHERE identity_id = ?",
                     device_from_row, identity_id);
}

Result<void> remove_device(Connection& conn, const Uuid& id) {
    return detail::done(execute(conn, "DELETE FROM devices WHERE id = ?", id));
}

Result<void> update_device_name(Connection& conn, std::string_view name, const Uuid& id) {
    return detail::done(execute(conn, "UPDATE devices SET name = ? WHERE id = ?", name, id));
}

}  // namespace kuv::storage
