// The outline operations and the tree moves.
#include "kuv/api/ops/blocks.hpp"
#include "kuv/api/ops/note_access.hpp"

#include <chrono>

#include "kuv/api/ops/block_permission.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/block_versions.hpp"
#include "kuv/storage/db/blocks.hpp"
#include "kuv/storage/query.hpp"
#include "ops/block_records.hpp"
#include "ops/caller_write.hpp"
#include "ops/open_pages.hpp"

namespace kuv::api::ops {
namespace {

using storage::Connection;

// A version is kept when the newest is at least this many whole seconds old.
constexpr std::chrono::seconds kVersionSpacing{60};

// A parent must be a block of the same note. One that names no block (never made, or deleted by
// a request that committed first) is not found; the caller's write transaction holds the write
// lock, so it cannot go between this check and the write.
ApiResult<void> check_parent_note(Connection& conn, const Uuid& parent_id, const Uuid& note_id) {
    auto parent = storage::fetch_block(conn, parent_id);
    if (!parent) return std::unexpected(parent.error());
    if (!*parent) return std::unexpected(ApiError::not_found());
    if ((*parent)->note_id != note_id)
        return std::unexpected(ApiError::bad_request("parent block is in another note"));
    return {};
}

// A block without versions is due at once. Otherwise the age is cut to whole seconds: 59.9 s
// counts as 59 and is not due, 60.0 s is due, and a newest version 5 s ahead of the clock gives -5
// and is not due.
bool version_due(const std::optional<storage::Timestamp>& newest, storage::Timestamp now) {
    if (!newest) return true;
    // Whole seconds, the fraction dropped toward zero; a newest version in the future is not due.
    return std::chrono::duration_cast<std::chrono::seconds>(now - *newest) >= kVersionSpacing;
}

// Needs only the ids in the record, so it also serves for a block whose row has just been deleted.
void publish_block(const AppState& state, const Caller& caller, WsEvent::Kind kind,
                   const storage::Block& block) {
    publish_event(state, caller.identity,
                  WsEvent::block(kind, block.note_id.to_string(), block.id.to_string()));
}

}  // namespace

// ---- outline ----

namespace {

// Fewer bytes than any block's record takes.
constexpr std::size_t kLeastBlockBytes = 150;

RecordText block_text(storage::Block& b, ListForm form) {
    LongMembers<BlockDto> long_members(form);
    long_members.base64<&BlockDto::content>(b.content);
    if (b.metadata) long_members.base64<&BlockDto::metadata>(*b.metadata);
    return std::move(long_members).text(to_block_dto(b));
}

}  // namespace

ApiResult<std::optional<ListAnswer>> open_note_blocks(const AppState& state, const Caller& caller,
                                                      const Uuid& note_id,
                                                      AnswerAdmission& admission, ListForm form) {
    const std::string note = note_id.to_string();
    // The note permission and the blocks an explicit row keeps from the caller, read in each
    // read of the list (the first and each later page's), the rule kept for that read's filter.
    auto rule = std::make_shared<std::optional<NoteBlockRule>>();
    // check has to run before list and filter in each read: both dereference the rule, which is
    // empty until check fills it. The lambdas are moved into open_pages and capture by value, so
    // the shared_ptr is what lets them see the same rule.
    ListReader<storage::Block> reader;
    reader.check = [note_id, note, me = caller.identity,
                    rule](Connection& conn) -> ApiResult<void> {
        auto level = note_permission(conn, note, me);
        if (!level) return std::unexpected(level.error());
        // Read on the note itself is required here; a row granting Read on a single block does not
        // open the list.
        if (*level < PermissionLevel::Read)
            return std::unexpected(ApiError::forbidden("no read permission on note"));
        auto loaded = NoteBlockRule::load(conn, note_id, *level, me);
        if (!loaded) return std::unexpected(loaded.error());
        *rule = std::move(*loaded);
        return {};
    };
    // Counts the note's blocks without regard to the caller, so the number can be higher than what
    // list lets through.
    reader.count = [note_id](Connection& conn) -> ApiResult<std::int64_t> {
        auto n = storage::count_note_blocks(conn, note_id);
        if (!n) return std::unexpected(n.error());
        return *n;
    };
    reader.list = [note_id, rule](Connection& conn, std::size_t,
                                  Listing<storage::Block>& listing) -> ApiResult<void> {
        // Hidden blocks are dropped while the rows are being listed, so their ids never enter the
        // listing.
        auto read = storage::list_note_blocks(conn, note_id, [&](const storage::ListedRow& b) {
            if ((*rule)->of(b.id) >= PermissionLevel::Read) listing.listed.add(b);
        });
        if (!read) return std::unexpected(read.error());
        return {};
    };
    reader.pages.fetch = by_ids<storage::Block>([](Connection& conn, std::span<const Uuid> ids) {
        return storage::fetch_blocks_by_id(conn, ids);
    });
    // Tests the rows again with the rule of the current read, since a grant may have changed after
    // the listing was made. A refused block is reset in place, not erased, so the other rows keep
    // their positions; slots that are already empty are skipped.
    reader.pages.filter = [rule](Connection&,
                                 std::span<std::optional<storage::Block>> rows) -> ApiResult<void> {
        for (auto& b : rows)
            if (b && (*rule)->of(b->id) < PermissionLevel::Read) b.reset();
        return {};
    };
    auto pages = open_pages(state, caller, &admission, std::move(reader));
    if (!pages) return std::unexpected(pages.error());
    // No pages and no error: passed up as an empty optional, as in open_block_versions.
    if (!*pages) return std::nullopt;
    return list_answer(
        std::move(**pages), [form](storage::Block& b, std::size_t) { return block_text(b, form); },
        form, admission.load(), kLeastBlockBytes);
}

// Permission, parent, position and Base64 are settled before the single insert, so a refused
// request writes nothing. The order also decides which error a caller sees: Forbidden on the note
// comes before a bad parent, and that before bad Base64.
ApiResult<BlockDto> create_block(const AppState& state, const Caller& caller, const Uuid& note_id,
                                 const CreateBlockBody& body) {
    auto made = write_as(state, caller, [&](Connection& conn) -> ApiResult<storage::Block> {
        if (auto r = require_note_permission(conn, note_id.to_string(), caller.identity,
                                             PermissionLevel::Write, "no write permission on note");
            !r)
            return std::unexpected(r.error());
        storage::Block b;
        b.created_at = platform::now_utc();
        b.updated_at = b.created_at;
        // Without a parent_id the block becomes a top-level block of the note, and there is no
        // parent to check.
        if (body.parent_id) {
            if (auto r = check_parent_note(conn, *body.parent_id, note_id); !r)
                return std::unexpected(r.error());
        }
        // A position sent by the client is stored as it is, without comparing it to the siblings.
        if (body.position) {
            b.position = *body.position;
        } else {
            // The highest position is sought among the children of the same parent, or among the
            // top-level blocks when parent_id is empty. With siblings at 1.0, 2.0 and 3.5 the new
            // block gets 4.5 and goes last. Reading the maximum in the write transaction keeps
            // another writer from taking the same place before the insert.
            auto max = storage::fetch_max_child_position(conn, note_id, body.parent_id);
            if (!max) return std::unexpected(max.error());
            b.position = *max + 1.0;
        }
        b.id = Uuid::new_v4();
        b.note_id = note_id;
        b.parent_block_id = body.parent_id;
        b.block_type = storage::block_type_from_word(body.block_type);
        auto content = decode_b64(body.content_b64);
        if (!content) return std::unexpected(content.error());
        auto metadata = decode_optional_b64(body.metadata_b64);
        if (!metadata) return std::unexpected(metadata.error());
        b.content = std::move(*content);
        b.metadata = std::move(*metadata);
        if (auto r = storage::insert_block(conn, b); !r) return std::unexpected(r.error());
        return b;
    });
    if (!made) return std::unexpected(made.error());
    publish_block(state, caller, WsEvent::Kind::BlockCreated, *made);
    // Built from the record that was inserted, without reading the row again.
    return to_block_dto(*made);
}

ApiResult<BlockDto> get_block(const AppState& state, const Caller& caller, const Uuid& id) {
    // A plain read: it needs neither write_as nor an event, so it goes straight to the pool.
    return state.pool.run([&](Connection& conn) -> ApiResult<BlockDto> {
        auto block = load_block_for(conn, id, caller.identity, PermissionLevel::Read);
        if (!block) return std::unexpected(block.error());
        return to_block_dto(*block);
    });
}

ApiResult<BlockDto> patch_block(const AppState& state, const Caller& caller, const Uuid& id,
                                const PatchBlockBody& body) {
    auto patched = write_as(state, caller, [&](Connection& conn) -> ApiResult<storage::Block> {
        auto block = load_block_for(conn, id, caller.identity, PermissionLevel::Write);
        if (!block) return std::unexpected(block.error());
        // Every field is decoded before anything is written, so a refused body keeps no version.
        auto content = decode_optional_b64(body.content_b64);
        if (!content) return std::unexpected(content.error());
        auto metadata = decode_optional_b64(body.metadata_b64);
        if (!metadata) return std::unexpected(metadata.error());

        // Only a patch that carries content can keep a version; changes of metadata, type or
        // collapsed alone keep none. The version holds the state before this patch. For a block
        // without versions edited at 0 s, 30 s and 61 s, the first edit keeps one, the second does
        // not, and the third keeps the state the second left, because 61 s have passed since the
        // newest.
        if (body.content_b64) {
            auto now = platform::now_utc();
            auto newest = storage::fetch_last_version_time(conn, id);
            if (!newest) return std::unexpected(newest.error());
            if (version_due(*newest, now)) {
                storage::BlockVersion v{Uuid::new_v4(),  id, block->block_type, block->content,
                                        block->metadata, now};
                if (auto r = storage::insert_block_version(conn, v); !r)
                    return std::unexpected(r.error());
            }
        }
        // The update below writes content, metadata and type together, so a field missing from the
        // body must be filled from the loaded block or it would be lost.
        auto type =
            body.block_type ? storage::block_type_from_word(*body.block_type) : block->block_type;
        // The outer result was checked above; the inner optional says whether the body had the
        // field. Both names are references into content, metadata or block, so those must stay
        // unmoved until the update has run.
        const auto& new_content = *content ? **content : block->content;
        const auto& new_metadata = *metadata ? *metadata : block->metadata;
        if (auto r = storage::update_block_content(conn, id, new_content, new_metadata, type); !r)
            return std::unexpected(r.error());
        // The value is tested for presence, not truth: an explicit false is written too, and a
        // missing field leaves the flag alone.
        if (body.collapsed) {
            if (auto r = storage::update_block_collapsed(conn, *body.collapsed, id); !r)
                return std::unexpected(r.error());
        }
        // The block loaded at the start still has the old values. Reading it again in the same
        // transaction makes the answer and the event describe the row after both updates.
        auto after = load_block(conn, id);
        if (!after) return std::unexpected(after.error());
        return std::move(*after);
    });
    if (!patched) return std::unexpected(patched.error());
    publish_block(state, caller, WsEvent::Kind::BlockUpdated, *patched);
    return to_block_dto(*patched);
}

ApiResult<void> delete_block(const AppState& state, const Caller& caller, const Uuid& id) {
    auto removed = write_as(state, caller, [&](Connection& conn) -> ApiResult<storage::Block> {
        // Needs Delete on the block, not just Write. The record is loaded before the removal
        // because the event needs its note_id once the row is gone.
        auto block = load_block_for(conn, id, caller.identity, PermissionLevel::Delete);
        if (!block) return std::unexpected(block.error());
        if (auto r = storage::remove_block(conn, id); !r) return std::unexpected(r.error());
        return std::move(*block);
    });
    if (!removed) return std::unexpected(removed.error());
    publish_block(state, caller, WsEvent::Kind::BlockDeleted, *removed);
    return {};
}

// ---- tree moves ----

namespace {

// Loads the block, checks write and runs `place` (which writes the new place) in one IMMEDIATE
// transaction; announces the move once it is committed.
template <class Place>
ApiResult<void> move_with(const AppState& state, const Caller& caller, const Uuid& id,
                          Place&& place) {
    auto moved = write_as(state, caller, [&](Connection& conn) -> ApiResult<storage::Block> {
        auto block = load_block_for(conn, id, caller.identity, PermissionLevel::Write);
        if (!block) return std::unexpected(block.error());
        // The block passed to place is the state before the move, so its parent and position are
        // the old ones. An error from place makes the whole write fail, and no event is sent.
        if (auto r = place(conn, *block); !r) return std::unexpected(r.error());
        // Still carries the old place; the event uses only the note id and block id, which a move
        // does not change.
        return std::move(*block);
    });
    if (!moved) return std::unexpected(moved.error());
    publish_block(state, caller, WsEvent::Kind::BlockMoved, *moved);
    return {};
}

}  // namespace

// Puts the block at the parent and position the client names. Without new_parent_id it moves to
// the top level, where neither parent check is needed because no block can become its own ancestor
// that way.
ApiResult<void> move_block(const AppState& state, const Caller& caller, const Uuid& id,
                           const MoveBlockBody& body) {
    return move_with(state, caller, id,
                     [&](Connection& conn, const storage::Block& block) -> ApiResult<void> {
                         if (const auto& p = body.new_parent_id) {
                             if (auto r = check_parent_note(conn, *p, block.note_id); !r) return r;
                             // The new parent must not be the block or lie below it, or the
                             // subtree would hang under no top-level block.
                             auto within = storage::block_is_within(conn, *p, block.id);
                             if (!within) return std::unexpected(within.error());
                             // With A above B and B above C, moving A under C asks whether C lies
                             // within A and is refused, while moving C directly under A passes.
                             // Moving A under A is refused as well.
                             if (*within)
                                 return std::unexpected(ApiError::bad_request(
                                     "block cannot be moved under itself or its descendants"));
                         }
                         auto r = storage::set_block_parent_position(
                             conn, block.id, body.new_parent_id, body.new_position);
                         if (!r) return std::unexpected(r.error());
                         return {};
                     });
}

// Makes the block the last child of the sibling before it. With X at 1.0 and this block at 2.0,
// and X having children at 1.0 and 2.0, the block ends up under X at 3.0. Its own children are not
// touched here: they refer to it by id.
ApiResult<void> indent_block(const AppState& state, const Caller& caller, const Uuid& id) {
    return move_with(
        state, caller, id, [&](Connection& conn, const storage::Block& block) -> ApiResult<void> {
            auto sibling = storage::fetch_preceding_sibling(conn, block.note_id,
                                                            block.parent_block_id, block.position);
            if (!sibling) return std::unexpected(sibling.error());
            // The first block among its siblings has nothing to go under, so the request is
            // refused and the block stays where it is.
            if (!*sibling)
                return std::unexpected(
                    ApiError::bad_request("no preceding sibling to indent under"));
            const Uuid parent = (*sibling)->id;
            auto max = storage::fetch_max_child_position(conn, block.note_id, parent);
            if (!max) return std::unexpected(max.error());
            auto r = storage::set_block_parent_position(conn, block.id, parent, *max + 1.0);
            if (!r) return std::unexpected(r.error());
            return {};
        });
}

// Moves the block up one level, to just after its former parent. With the parent at 2.0 and the
// parent's next sibling at 3.0, the block gets 2.5 and sits between them; no other row has to be
// renumbered.
ApiResult<void> outdent_block(const AppState& state, const Caller& caller, const Uuid& id) {
    return move_with(
        state, caller, id, [&](Connection& conn, const storage::Block& block) -> ApiResult<void> {
            if (!block.parent_block_id)
                return std::unexpected(ApiError::bad_request("block is already at root"));
            // The parent is loaded for its own parent and its position. Write was checked on the
            // moved block; the parent is read without a check of its own.
            auto parent = load_block(conn, *block.parent_block_id);
            if (!parent) return std::unexpected(parent.error());
            // If the parent is a top-level block, its parent_block_id is empty, and the moved
            // block becomes top-level too.
            auto r = storage::set_block_parent_position(conn, block.id, parent->parent_block_id,
                                                        parent->position + 0.5);
            if (!r) return std::unexpected(r.error());
            return {};
        });
}

}  // namespace kuv::api::ops
