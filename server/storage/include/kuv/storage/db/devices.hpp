#pragma once
// Devices: what device tokens and access tokens name. Each belongs to one identity (no
// reference in the schema; the storage functions keep it consistent). Key texts are stored and
// returned unchanged. No access checks; safe to call from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/query.hpp"

namespace kuv::storage {

struct Device {
    Uuid id;
    Uuid identity_id;
    std::string pub_key_x25519;
    std::string pub_key_ed25519;
    std::string name;
    Timestamp last_seen{};  // written with the row, never changed afterwards
};

// Strict: id and identity_id must be UUIDs and last_seen an RFC 3339 time (any offset).
Result<Device> device_from_row(const Row& row);

// An id that already exists fails on the primary key.
Result<void> insert_device(Connection& conn, const Device& device);
Result<std::optional<Device>> fetch_device(Connection& conn, const Uuid& id);
// In the order the database yields the rows.
Result<std::vector<Device>> fetch_identity_devices(Connection& conn, const Uuid& identity_id);
Result<void> remove_device(Connection& conn, const Uuid& id);
Result<void> update_device_name(Connection& conn, std::string_view name, const Uuid& id);

}  // namespace kuv::storage
