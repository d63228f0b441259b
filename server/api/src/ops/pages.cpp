#include "kuv/api/ops/pages.hpp"

#include <string>
#include <utility>

#include "kuv/api/ops/note_access.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/pages_board.hpp"
#include "kuv/storage/db/reconcile.hpp"
#include "kuv/storage/db/removals.hpp"
#include "kuv/storage/query.hpp"
#include "ops/blob_keys.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {
namespace {

storage::Note new_page_note(const platform::Uuid& id, const platform::Uuid& board_id,
                            std::string blob_key, storage::Bytes title) {
    storage::Note note = new_note(board_id, storage::NoteType::Text, std::move(blob_key));
    note.id = id;
    note.title = std::move(title);  // an empty title stays an empty value, not NULL
    note.schema_version = 1;
    return note;
}

}  // namespace

// The body is checked in full before anything is written. The key check, the pages board's
// find-or-create, the note insert and the re-pointing then run in one IMMEDIATE transaction: a
// failed insert or re-pointing leaves no board, no note and no changed link behind, two first
// pages of an identity at the same moment share one pages board, and no other writer can take a
// key that clashes with a chosen one in between. A chosen id that a deleted note still holds
// while it is removed is free (its deletion was final): that note's blocks move to a stand-in on
// its sealed board first, in steps of their own, and the transaction moves what they left to the
// same stand-in in one statement and takes the id (storage/db/removals.hpp).
ApiResult<CreatePageResponse> create_page(const AppState& state, const Caller& caller,
                                          const CreatePageBody& body) {
    auto title = platform::base64_decode(body.title_b64);
    if (!title) return std::unexpected(ApiError::bad_request("invalid title_b64"));
    platform::Uuid note_id = body.note_id.value_or(platform::Uuid::new_v4());
    const bool chosen_key = body.blob_key.has_value();
    std::string blob_key = body.blob_key.value_or(platform::Uuid::new_v4().to_string());
    std::optional<platform::Uuid> stand_in;
    if (body.note_id) {
        auto moved =
            state.pool.run(storage::move_sealed_note_blocks, note_id, state.removal_steps.pages);
        if (!moved) return std::unexpected(moved.error());
        stand_in = *moved;
    }

    auto page =
        write_as(state, caller, [&](storage::Connection& c) -> ApiResult<CreatePageResponse> {
            if (body.note_id) {
                if (auto r = storage::free_sealed_note_id(c, note_id, stand_in); !r)
                    return std::unexpected(r.error());
            }
            auto board = storage::find_or_create_pages_board(c, caller.identity_id);
            if (!board) return std::unexpected(board.error());
            storage::Note note =
                new_page_note(note_id, board->id, std::move(blob_key), std::move(*title));
            if (chosen_key) {
                if (auto r = insert_note_with_chosen_key(c, *state.blobs, note); !r)
                    return std::unexpected(r.error());
            } else if (auto r = storage::insert_note(c, note); !r) {
                return std::unexpected(r.error());
            }
            auto reconciled =
                storage::resolve_page_refs(c, caller.identity_id, body.plaintext_title_lc, note.id);
            if (!reconciled) return std::unexpected(reconciled.error());
            return CreatePageResponse{note.id.to_string(), board->id.to_string(), true,
                                      *reconciled};
        });
    if (!page) return page;
    if (page->reconciled > 0) {
        publish_event(state, caller.identity,
                      WsEvent::page_resolved(body.plaintext_title_lc, page->note_id));
    }
    return page;
}

// Only links in the caller's own blocks change, and only towards a note the caller may read, so
// that a caller cannot point its links, and the "page_resolved" event, at a note it cannot see.
ApiResult<Reconciled> reconcile_title(const AppState& state, const Caller& caller,
                                      const ReconcileTitleBody& body) {
    auto reconciled =
        write_as(state, caller, [&](storage::Connection& c) -> ApiResult<std::uint64_t> {
            auto note = load_note(c, body.note_id);
            if (!note) return std::unexpected(note.error());
            if (auto r = check_note_permission(c, *note, caller.identity, PermissionLevel::Read);
                !r)
                return std::unexpected(r.error());
            auto n = storage::resolve_page_refs(c, caller.identity_id, body.title, body.note_id);
            if (!n) return std::unexpected(n.error());
            return *n;
        });
    if (!reconciled) return std::unexpected(reconciled.error());
    publish_event(state, caller.identity,
                  WsEvent::page_resolved(body.title, body.note_id.to_string()));
    return Reconciled{*reconciled};
}

}  // namespace kuv::api::ops
