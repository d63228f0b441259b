// The device-link and note-key tools over the shared operations: sessions opened here are
// pending (the caller is not recorded), lookups by code go through the link throttle under the
// caller's peer address, and a confirmed session's device token is handed out once.
#include "kuv/api/ops/link.hpp"
#include "kuv/api/ops/shares.hpp"
#include "kuv/mcp/caller_context.hpp"
#include "ops/mcp_error_map.hpp"
#include "ops/storage_ops.hpp"

namespace kuv::server {
namespace {

constexpr std::string_view kNoSession = "link session not found";

}  // namespace

mcp::McpResult<api::LinkStatusResponse> StorageOps::link_status(const Ctx& ctx,
                                                                std::string_view code) const {
    return to_mcp(api::ops::link_status_by_code(*state_, ctx.client, code), kNoSession);
}

mcp::McpResult<api::LinkInfoResponse> StorageOps::link_info(const Ctx& ctx,
                                                            std::string_view code) const {
    return to_mcp(api::ops::link_info_by_code(*state_, ctx.client, code), kNoSession);
}

mcp::McpResult<api::DekResponse> StorageOps::get_dek(const Ctx& ctx,
                                                     const platform::Uuid& note_id) const {
    // The key row is looked up first, so an unknown note reads as a missing key too.
    return to_mcp(api::ops::get_my_dek(*state_, api_caller(ctx), note_id.to_string()),
                  "DEK not found");
}

mcp::McpResult<api::InitLinkResponse> StorageOps::link_init(const Ctx& ctx) const {
    return to_mcp(api::ops::init_link(*state_, ctx.client, std::nullopt), kNoSession);
}

}  // namespace kuv::server
