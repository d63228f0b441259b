/*
 * Lists, deletes and renames the devices of the calling identity. Deleting and renaming run inside
 * `write_as` and start with `own_device`, so the ownership test and the change share one
 * transaction. Deleting also drops the device's grants and, after the commit, ends its live
 * streams. Listing needs no such test because it asks for rows by the caller's identity.
 */
#include "kuv/api/ops/devices.hpp"

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/oauth/grants.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {
namespace {

DeviceResponse device_response(const storage::Device& d) {
    return DeviceResponse{d.id.to_string(), d.name, d.pub_key_ed25519,
                          platform::format_rfc3339(d.last_seen)};
}

// The caller's device, or NotFound for one that is missing or another identity's.
ApiResult<void> own_device(storage::Connection& c, const Caller& caller,
                           const platform::Uuid& device_id) {
    auto device = storage::fetch_device(c, device_id);
    if (!device) return std::unexpected(device.error());
    // The empty case is tested first because the second test dereferences the device. Both give
    // the same NotFound, so a caller cannot tell another identity's device id from one that does
    // not exist.
    if (!*device || (*device)->identity_id != caller.identity_id)
        return std::unexpected(ApiError::not_found());
    return {};
}

}  // namespace

ApiResult<std::vector<DeviceResponse>> list_devices(const AppState& state, const Caller& caller) {
    auto rows = state.pool.run([&](storage::Connection& c) {
        return storage::fetch_identity_devices(c, caller.identity_id);
    });
    if (!rows) return std::unexpected(rows.error());
    std::vector<DeviceResponse> out;
    out.reserve(rows->size());
    for (const auto& d : *rows) out.push_back(device_response(d));
    return out;
}

// The device may be the one the caller is using: `write_as` checks it before the removal, so this
// request is still admitted.
ApiResult<void> delete_device(const AppState& state, const Caller& caller,
                              const platform::Uuid& device_id) {
    auto deleted = write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        if (auto own = own_device(c, caller, device_id); !own) return own;
        if (auto r = storage::remove_device(c, device_id); !r) return std::unexpected(r.error());
        // What the device was granted goes with it, in the same transaction.
        if (auto r = storage::delete_holder_grants(c, caller.identity_id, device_id); !r)
            return std::unexpected(ApiError::internal(r.error()));
        return {};
    });
    // Once committed and before answering: a lost device keeps no live feed, and nothing
    // published after the answer reaches it.
    if (deleted) state.live_streams->end_device(device_id, "device deleted");
    return deleted;
}

ApiResult<void> rename_device(const AppState& state, const Caller& caller,
                              const platform::Uuid& device_id, std::string_view name) {
    return write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        if (auto own = own_device(c, caller, device_id); !own) return own;
        if (auto r = storage::update_device_name(c, name, device_id); !r)
            return std::unexpected(r.error());
        return {};
    });
}

}  // namespace kuv::api::ops
