// The block tools: a note's outline and appending a block after the last top-level one.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "ops/mcp_caller.hpp"
#include "ops/mcp_error_map.hpp"
#include "ops/mcp_pages.hpp"
#include "ops/storage_ops.hpp"

namespace kuv::server {

// The note's blocks are listed at once, in one view; their records are made from rows read again
// a page at a time as the answer is written. What the pages keep for that is admitted to the
// caller's share of the answer memory, as the REST list's is, and held until the answer is done
// with it: a reply sent as its reader takes it keeps its ids and one page for as long. A list that
// does not fit is refused with the text of a REST list refused so; a page that cannot be read
// makes the answer that tool error instead.
mcp::McpResult<json::Pages<api::BlockDto>> StorageOps::list_blocks(
    const Ctx& c, const platform::Uuid& note_id) const {
    api::AnswerAdmission admission(state_->answer_memory, c.identity_id.to_string());
    auto opened = api::ops::page_note_blocks(*state_, api_caller(c), note_id, &admission);
    if (!opened) return std::unexpected(mcp_error(opened.error(), kNoteNotFound));
    if (!*opened)
        return std::unexpected(mcp::McpError::other(std::string(api::kAnswersBusyMessage)));
    return held_pages<api::BlockDto>(
        std::make_shared<api::ops::BlockPages>(std::move(**opened)), std::move(admission).load(),
        [](api::ops::BlockPages& pages, std::size_t begin,
           std::size_t end) -> api::ApiResult<std::vector<api::BlockDto>> {
            std::vector<api::BlockDto> blocks;
            for (std::size_t i = begin; i < end; ++i) {
                auto row = pages.row(i);
                if (!row) return std::unexpected(row.error());
                if (*row) blocks.push_back(api::ops::to_block_dto(**row));
            }
            return blocks;
        });
}

// The tool has refused content that is not Base64 already (mcp::base64_arg).
mcp::McpResult<api::BlockDto> StorageOps::append_block(const Ctx& c, const platform::Uuid& note_id,
                                                       const api::CreateBlockBody& body) const {
    return to_mcp(api::ops::create_block(*state_, api_caller(c), note_id, body), kNoteNotFound);
}

}  // namespace kuv::server
