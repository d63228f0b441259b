// The journal tools: today's entry (made on first use) and the recent entries.
#include "kuv/api/ops/journal.hpp"
#include "kuv/mcp/caller_context.hpp"
#include "ops/mcp_error_map.hpp"
#include "ops/storage_ops.hpp"

namespace kuv::server {

mcp::McpResult<api::JournalNoteResponse> StorageOps::open_today_journal(const Ctx& c) const {
    return to_mcp(api::ops::open_today_journal(*state_, api_caller(c)), kNoteNotFound);
}

mcp::McpResult<std::vector<api::JournalNoteResponse>> StorageOps::list_journal(
    const Ctx& c, platform::Timestamp since) const {
    return to_mcp(api::ops::list_journal(*state_, api_caller(c), since), kNoteNotFound);
}

}  // namespace kuv::server
