// Comments on blocks: listed by readers, added by writers, removed by their author or by a
// caller with delete on the block; counted per block for readers of the note.
#include "kuv/storage/db/block_comments.hpp"
#include "kuv/api/ops/block_permission.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/api/ops/note_access.hpp"
#include "kuv/platform/time.hpp"
#include "ops/block_records.hpp"
#include "ops/caller_write.hpp"
#include "ops/open_pages.hpp"

namespace kuv::api::ops {

using storage::Connection;

namespace {

// Fewer bytes than any comment's record takes.
constexpr std::size_t kLeastCommentBytes = 200;

// Makes the text of one comment's record in the requested form. The content is tied to the
// content_b64 member before the rest of the record is converted, and text() consumes long_members,
// so it comes last.
RecordText comment_text(storage::BlockComment& c, ListForm form) {
    LongMembers<BlockCommentDto> long_members(form);
    long_members.base64<&BlockCommentDto::content_b64>(c.content);
    return std::move(long_members).text(to_block_comment_dto(c));
}

}  // namespace

ApiResult<std::optional<ListAnswer>> open_block_comments(const AppState& state,
                                                         const Caller& caller, const Uuid& id,
                                                         AnswerAdmission& admission,
                                                         ListForm form) {
    // The id and the caller go in with the count, list and fetch-by-id queries, so open_pages can
    // check access and read the comments in pages, without this function running a query itself.
    auto pages = open_pages(state, caller, &admission,
                            block_list<storage::BlockComment>(
                                id, caller, storage::count_block_comments,
                                storage::list_block_comments, storage::fetch_block_comments_by_id));
    if (!pages) return std::unexpected(pages.error());
    // An empty optional is passed on as it is: it is neither an error nor a list answer.
    if (!*pages) return std::nullopt;
    // The pages move into the answer, which may make its records after this function has returned;
    // the lambda therefore copies form instead of referring to it.
    return list_answer(
        std::move(**pages),
        [form](storage::BlockComment& c, std::size_t) { return comment_text(c, form); }, form,
        admission.load(), kLeastCommentBytes);
}

ApiResult<BlockCommentDto> create_comment(const AppState& state, const Caller& caller,
                                          const Uuid& id, const CreateCommentBody& body) {
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<BlockCommentDto> {
        // The right to write is checked before the content is decoded, so a caller without it gets
        // that refusal even when the base64 is malformed too.
        auto block = load_block_for(conn, id, caller.identity, PermissionLevel::Write);
        if (!block) return std::unexpected(block.error());
        auto content = decode_b64(body.content_b64);
        if (!content) return std::unexpected(content.error());
        // One reading of the clock serves both times, so a new comment has equal created and
        // updated times.
        const auto now = platform::now_utc();
        // The author is the caller's identity, not something the body supplies; delete_comment
        // relies on it later.
        storage::BlockComment c{Uuid::new_v4(),      id,  caller.identity_id,
                                std::move(*content), now, now};
        if (auto r = storage::insert_block_comment(conn, c); !r) return std::unexpected(r.error());
        return to_block_comment_dto(c);
    });
}

ApiResult<void> delete_comment(const AppState& state, const Caller& caller, const Uuid& block_id,
                               const Uuid& comment_id) {
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<void> {
        // Loaded without requiring a level, because an author with no rights left must still get
        // as far as the author test below.
        auto block = load_block(conn, block_id);
        if (!block) return std::unexpected(block.error());
        auto comment = storage::fetch_block_comment(conn, comment_id);
        if (!comment) return std::unexpected(comment.error());
        if (!*comment) return std::unexpected(ApiError::not_found());
        // The permission is judged on the block named in the request, so the comment must be on
        // that block. Otherwise delete on one block would be enough to remove a comment from
        // another.
        if ((*comment)->block_id != block_id)
            return std::unexpected(ApiError::bad_request("comment does not belong to this block"));
        // Resolved before the author test, so an error here ends the request for an author too. An
        // author with no rights passes the test below, while another caller with only write is
        // refused.
        auto level = block_permission(conn, *block, caller.identity);
        if (!level) return std::unexpected(level.error());
        // The author may remove it even after losing every right on the note.
        if ((*comment)->author_id.to_string() != caller.identity &&
            *level < PermissionLevel::Delete)
            return std::unexpected(ApiError::forbidden(
                "only the author or someone with delete on the note can remove this"));
        if (auto r = storage::remove_block_comment(conn, comment_id); !r)
            return std::unexpected(r.error());
        return {};
    });
}

ApiResult<std::map<std::string, std::int64_t>> comment_counts(const AppState& state,
                                                              const Caller& caller,
                                                              const Uuid& note_id) {
    // Only reads, so it borrows a pool connection instead of going through write_as. The read
    // check and the counts use that same connection.
    return state.pool.run([&](Connection& conn) -> ApiResult<std::map<std::string, std::int64_t>> {
        if (auto r = require_note_permission(conn, note_id.to_string(), caller.identity,
                                             PermissionLevel::Read, "no read on this note");
            !r)
            return std::unexpected(r.error());
        auto counts = storage::fetch_comment_counts(conn, note_id);
        if (!counts) return std::unexpected(counts.error());
        std::map<std::string, std::int64_t> out;
        // Keyed by the block id as text. A block for which the query returns no row is absent from
        // the map, so a reader of the map must take a missing key as no count.
        for (const auto& c : *counts) out[c.block_id.to_string()] = c.count;
        return out;
    });
}

}  // namespace kuv::api::ops
