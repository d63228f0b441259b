#pragma once
// The caller's own devices. A device of another identity is answered as if it did not exist.
#include <string_view>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api::ops {

ApiResult<std::vector<DeviceResponse>> list_devices(const AppState& state, const Caller& caller);

// From the next request on, every token naming the device is refused by the authenticator; the
// streams opened with them have ended when this returns.
ApiResult<void> delete_device(const AppState& state, const Caller& caller,
                              const platform::Uuid& device_id);

// The name is stored exactly as given.
ApiResult<void> rename_device(const AppState& state, const Caller& caller,
                              const platform::Uuid& device_id, std::string_view name);

}  // namespace kuv::api::ops
