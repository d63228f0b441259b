#include "mcp/mcp_service.hpp"

#include "kuv/mcp/transport.hpp"
#include "ops/storage_ops.hpp"

namespace kuv::server {

void mount_mcp(http::Router& router, std::shared_ptr<const api::AppState> state,
               mcp::TransportLimits limits) {
    auto ops = std::make_shared<const StorageOps>(state);
    // A tool call of short reads answers in place first; the service sends everything else on.
    router.mount("/mcp", mcp::build_mcp_service(std::move(ops), std::move(state), limits),
                 http::Blocking::short_read);
}

}  // namespace kuv::server
