// Block versions: the list of a block's earlier states and the restore of one of them.
#include "kuv/storage/db/block_versions.hpp"
#include "kuv/api/ops/block_permission.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"
#include "ops/block_records.hpp"
#include "ops/caller_write.hpp"
#include "ops/open_pages.hpp"

namespace kuv::api::ops {

using storage::Connection;

namespace {

// Fewer bytes than any version's record takes.
constexpr std::size_t kLeastVersionBytes = 130;

// Content and metadata are handed to LongMembers as raw bytes before the DTO is built from the
// same record; metadata is handed over only when the version has some.
RecordText version_text(storage::BlockVersion& v, ListForm form) {
    LongMembers<VersionDto> long_members(form);
    long_members.base64<&VersionDto::content_b64>(v.content);
    if (v.metadata) long_members.base64<&VersionDto::metadata_b64>(*v.metadata);
    return std::move(long_members).text(to_version_dto(v));
}

}  // namespace

ApiResult<std::optional<ListAnswer>> open_block_versions(const AppState& state,
                                                         const Caller& caller, const Uuid& id,
                                                         AnswerAdmission& admission,
                                                         ListForm form) {
    auto pages = open_pages(state, caller, &admission,
                            block_list<storage::BlockVersion>(
                                id, caller, storage::count_block_versions,
                                storage::list_block_versions, storage::fetch_block_versions_by_id));
    if (!pages) return std::unexpected(pages.error());
    // An empty optional from open_pages is no error: it is passed up as an answer without a list,
    // and the caller has to handle it apart from a failure.
    if (!*pages) return std::nullopt;
    return list_answer(
        std::move(**pages),
        [form](storage::BlockVersion& v, std::size_t) { return version_text(v, form); }, form,
        admission.load(), kLeastVersionBytes);
}

// The snapshot of the current state and the update are one transaction: when the snapshot cannot
// be stored the restore fails and the block keeps its state, so no state is ever lost.
ApiResult<void> restore_block_version(const AppState& state, const Caller& caller,
                                      const Uuid& block_id, const Uuid& version_id) {
    auto restored = write_as(state, caller, [&](Connection& conn) -> ApiResult<storage::Block> {
        // Write is checked before the version is looked up, so a caller without it is refused
        // whatever version id was sent.
        auto block = load_block_for(conn, block_id, caller.identity, PermissionLevel::Write);
        if (!block) return std::unexpected(block.error());
        auto version = storage::fetch_block_version(conn, version_id);
        if (!version) return std::unexpected(version.error());
        if (!*version) return std::unexpected(ApiError::not_found());
        // The version was fetched by its id alone, so this comparison is what keeps the content of
        // another block, perhaps from another note, out of this one.
        if ((*version)->block_id != block_id)
            return std::unexpected(ApiError::bad_request("version does not belong to this block"));
        // Taken on each restore, without the 60-second spacing that patch_block applies. The
        // fields are copied, not moved, because the block is still returned below.
        storage::BlockVersion snapshot{Uuid::new_v4(), block_id,        block->block_type,
                                       block->content, block->metadata, platform::now_utc()};
        if (auto r = storage::insert_block_version(conn, snapshot); !r)
            return std::unexpected(r.error());
        const auto& v = **version;
        // Only content, metadata and type go back; the block's parent and position are not part of
        // a version.
        if (auto r =
                storage::update_block_content(conn, block_id, v.content, v.metadata, v.block_type);
            !r)
            return std::unexpected(r.error());
        // This is the block as it was before the update. That is enough, since only its note_id is
        // read afterwards.
        return std::move(*block);
    });
    if (!restored) return std::unexpected(restored.error());
    // Sent after write_as has succeeded, so a failed restore announces nothing.
    publish_event(state, caller.identity,
                  WsEvent::block(WsEvent::Kind::BlockUpdated, restored->note_id.to_string(),
                                 block_id.to_string()));
    return {};
}

}  // namespace kuv::api::ops
