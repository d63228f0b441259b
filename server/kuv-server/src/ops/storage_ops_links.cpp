#include "ops/storage_ops.hpp"

namespace kuv::server {
namespace {

// Tools whose shared operation is not part of this server yet answer this error result.
mcp::McpError not_available(std::string_view tool) {
    return mcp::McpError::other(std::string(tool) + " is not available on this server yet");
}

}  // namespace

mcp::McpResult<api::LinkStatusResponse> StorageOps::link_status(const Ctx&,
                                                                std::string_view) const {
    return std::unexpected(not_available("kuv.link_status"));
}

mcp::McpResult<api::LinkInfoResponse> StorageOps::link_info(const Ctx&, std::string_view) const {
    return std::unexpected(not_available("kuv.link_info"));
}

mcp::McpResult<api::DekResponse> StorageOps::get_dek(const Ctx&, const platform::Uuid&) const {
    return std::unexpected(not_available("kuv.get_dek"));
}

mcp::McpResult<api::InitLinkResponse> StorageOps::link_init(const Ctx&) const {
    return std::unexpected(not_available("kuv.link_init"));
}

}  // namespace kuv::server
