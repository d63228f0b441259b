// Pages and page-title links: a page is a note on the identity's pages board, made with the
// first page; creating one, or reconciling a title, points the caller's unresolved page links
// that carry the title at the page's note.
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "kuv/api/handler.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/pages_board.hpp"
#include "kuv/storage/db/reconcile.hpp"
#include "kuv/storage/query.hpp"
#include "routes/blob_keys.hpp"
#include "routes/handlers.hpp"
#include "routes/note_access.hpp"

namespace kuv::api {
namespace {

storage::Note new_page_note(const platform::Uuid& id, const platform::Uuid& board_id,
                            std::string blob_key, storage::Bytes title) {
    storage::Note note;
    note.id = id;
    note.note_type = storage::NoteType::Text;
    note.color = "#FFFFFF";
    note.board_id = board_id;
    note.position = 0;
    note.blob_key = std::move(blob_key);
    note.size = 0;
    note.created_at = platform::now_utc();
    note.updated_at = note.created_at;
    note.title = std::move(title);  // an empty title stays an empty value, not NULL
    note.is_journal = false;
    note.schema_version = 1;
    return note;
}

}  // namespace

// The body is checked in full before anything is written. The key check, the pages board's
// find-or-create, the note insert and the re-pointing then run in one IMMEDIATE transaction: a
// failed insert or re-pointing leaves no board, no note and no changed link behind, two first
// pages of an identity at the same moment share one pages board, and a chosen blob key that
// clashes with another note's after the insert rolls the page back.
HandlerResult create_page(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<CreatePageBody>(req);
    if (!body) return reject(body.error());
    auto title = platform::base64_decode(body->title_b64);
    if (!title) return reject(ApiError::bad_request("invalid title_b64"));
    platform::Uuid note_id = body->note_id.value_or(platform::Uuid::new_v4());
    const bool chosen_key = body->blob_key.has_value();
    std::string blob_key = body->blob_key.value_or(platform::Uuid::new_v4().to_string());

    auto conn = state.pool.acquire();
    if (!conn) return reject(conn.error());
    auto tx = storage::Transaction::begin(**conn, /*immediate=*/true);
    if (!tx) return reject(tx.error());
    if (chosen_key) {
        if (auto r = check_new_blob_key(**conn, *state.blobs, blob_key); !r)
            return reject(r.error());
    }
    auto board = storage::find_or_create_pages_board(**conn, caller.identity_id);
    if (!board) return reject(board.error());
    storage::Note note = new_page_note(note_id, board->id, std::move(blob_key), std::move(*title));
    if (auto r = storage::insert_note(**conn, note); !r) return reject(r.error());
    if (chosen_key) {
        if (auto r = recheck_new_blob_key(**conn, note.id, note.blob_key); !r)
            return reject(r.error());
    }
    auto reconciled =
        storage::resolve_page_refs(**conn, caller.identity_id, body->plaintext_title_lc, note.id);
    if (!reconciled) return reject(reconciled.error());
    if (auto r = tx->commit(); !r) return reject(r.error());

    if (*reconciled > 0) {
        publish_event(state, caller.identity,
                      WsEvent::page_resolved(body->plaintext_title_lc, note.id.to_string()));
    }
    return json_reply(
        CreatePageResponse{note.id.to_string(), board->id.to_string(), true, *reconciled},
        http::Status::created);
}

// Only links in the caller's own blocks change, and only towards a note the caller may read, so
// that a caller cannot point its links, and the "page_resolved" event, at a note it cannot see.
HandlerResult reconcile_title(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<ReconcileTitleBody>(req);
    if (!body) return reject(body.error());
    auto note = state.pool.run([&](storage::Connection& c) { return load_note(c, body->note_id); });
    if (!note) return reject(note.error());
    if (auto r = state.pool.run([&](storage::Connection& c) {
            return check_note_right(c, *note, caller.identity, NoteRight::Read);
        });
        !r)
        return reject(r.error());

    auto reconciled =
        state.pool.run(storage::resolve_page_refs, caller.identity_id, body->title, body->note_id);
    if (!reconciled) return reject(reconciled.error());
    publish_event(state, caller.identity,
                  WsEvent::page_resolved(body->title, body->note_id.to_string()));
    nlohmann::json answer = {{"reconciled", *reconciled}};
    return http::json_response(http::Status::ok, json::write_json(answer));
}

}  // namespace kuv::api
