// The block tools: a note's outline and appending a block after the last top-level one.
#include "kuv/api/ops/blocks.hpp"
#include "kuv/mcp/caller_context.hpp"
#include "ops/mcp_error_map.hpp"
#include "ops/mcp_lists.hpp"
#include "ops/storage_ops.hpp"

namespace kuv::server {

mcp::McpResult<mcp::ListText> StorageOps::list_blocks(const Ctx& c,
                                                      const platform::Uuid& note_id) const {
    return list_text(*state_, c, [&](api::AnswerAdmission& admission) {
        return api::ops::open_note_blocks(*state_, api_caller(c), note_id, admission,
                                          api::ListForm::indented);
    });
}

// The tool has refused content that is not Base64 already (mcp::base64_arg).
mcp::McpResult<api::BlockDto> StorageOps::append_block(const Ctx& c, const platform::Uuid& note_id,
                                                       const api::CreateBlockBody& body) const {
    return to_mcp(api::ops::create_block(*state_, api_caller(c), note_id, body), kNoteNotFound);
}

}  // namespace kuv::server
