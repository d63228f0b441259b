/*
 * Keeps the devices of identities, each with its two public keys, a name and the time it was last
 * seen. Inserts and selects build their SQL from kDeviceRow, so the columns asked for and the
 * fields filled stay in step.
 */
#include "kuv/storage/db/devices.hpp"
#include "done.hpp"
#include "row_columns.hpp"

namespace kuv::storage {
namespace {
using detail::column;

// The selects name these columns instead of using *, so a column added to the table is not read
// until it is entered here.
constexpr auto kDeviceRow =
    detail::row_of<Device>(column("id", &Device::id), column("identity_id", &Device::identity_id),
                           column("pub_key_x25519", &Device::pub_key_x25519),
                           column("pub_key_ed25519", &Device::pub_key_ed25519),
                           column("name", &Device::name), column("last_seen", &Device::last_seen));

}  // namespace

Result<Device> device_from_row(const Row& row) {
    return kDeviceRow.read(row);
}

Result<void> insert_device(Connection& conn, const Device& device) {
    static const std::string sql =
        "INSERT INTO devices (" + kDeviceRow.list() + ") VALUES (" + kDeviceRow.marks() + ")";
    return detail::done(kDeviceRow.insert(conn, sql, device));
}

Result<std::optional<Device>> fetch_device(Connection& conn, const Uuid& id) {
    static const std::string sql = "SELECT " + kDeviceRow.list() + " FROM devices WHERE id = ?";
    return fetch_optional(conn, sql, device_from_row, id);
}

// The query sets no order, so callers must not rely on one.
Result<std::vector<Device>> fetch_identity_devices(Connection& conn, const Uuid& identity_id) {
    static const std::string sql =
        "SELECT " + kDeviceRow.list() + " FROM devices WHERE identity_id = ?";
    return fetch_all(conn, sql, device_from_row, identity_id);
}

// Matches on the device id alone, whichever identity the device belongs to.
Result<void> remove_device(Connection& conn, const Uuid& id) {
    return detail::done(execute(conn, "DELETE FROM devices WHERE id = ?", id));
}

Result<void> update_device_name(Connection& conn, std::string_view name, const Uuid& id) {
    return detail::done(execute(conn, "UPDATE devices SET name = ? WHERE id = ?", name, id));
}

}  // namespace kuv::storage
