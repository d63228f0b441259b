#pragma once
// Device linking through a link session named by a token and a four-digit code, valid 300
// seconds. The REST link routes and the MCP link tools both run these operations.
//
// A confirmed session holds the new device's token until the first answer that carries it
// (`link_by_code` or `link_status`): that answer takes it out of the session, so it is handed out
// once. Lookups by code go through the state's `LinkCodeThrottle` under a client key (the REST
// route uses the client's address).
#include <optional>
#include <string_view>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/link.hpp"
#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// Without a caller the session is pending; with one it is confirmed at once, with a new device
// "CLI" of the caller's identity whose token the session holds. Its code is one no other live
// session holds, so a lookup by code finds this session and no other. RateLimited when `client`
// or everyone has opened too many sessions in the window, or no free code was drawn.
ApiResult<InitLinkResponse> init_link(const AppState& state, std::string_view client,
                                      const std::optional<Caller>& caller);

// BadRequest "code must be 4 ASCII digits" before anything else; RateLimited while the client
// or everyone has used up the misses of the window; NotFound when no live session has the code.
ApiResult<LinkByCodeResponse> link_by_code(const AppState& state, std::string_view client,
                                           std::string_view code);

// The same lookup for the MCP link tools, which name a session only by its code: a code of
// another shape is NotFound, and so is one that no session holds (or only sessions stored as
// expired). A session past its 300 seconds is answered with the status "expired" and no device
// token. The status hands out the device token as `link_status` does; the info never shows it.
ApiResult<LinkStatusResponse> link_status_by_code(const AppState& state, std::string_view client,
                                                  std::string_view code);
ApiResult<LinkInfoResponse> link_info_by_code(const AppState& state, std::string_view client,
                                              std::string_view code);

// Never shows the device token.
ApiResult<LinkInfoResponse> get_link(const AppState& state, std::string_view token);

// Creates a device of the caller's identity (named `device_name`, "Web Browser" without one)
// and confirms the pending session with its token; BadRequest "link session is not pending"
// for a confirmed or lapsed one.
ApiResult<void> confirm_link(const AppState& state, const Caller& caller, std::string_view token,
                             const std::optional<std::string>& device_name);

ApiResult<LinkStatusResponse> link_status(const AppState& state, std::string_view token);

}  // namespace kuv::api::ops
