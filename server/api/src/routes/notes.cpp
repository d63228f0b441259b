// The note routes: listing a board's notes, one note's metadata, the caller's legacy text notes and
// note titles, creating, changing and deleting notes, and moving a note's content blob. Who may
// do what is note_access.hpp's rule; every change announces itself with a note event.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kuv/api/handler.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/utf8.hpp"
#include "kuv/storage/db/board_keys.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/reconcile.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/query.hpp"
#include "routes/blob_keys.hpp"
#include "routes/handlers.hpp"
#include "routes/note_access.hpp"

namespace kuv::api {
namespace {

// "shared" and "encrypted" depend on the caller; the routes set them.
NoteMetadata to_note_metadata(const storage::Note& note) {
    NoteMetadata m;
    m.id = note.id.to_string();
    m.note_type = std::string(storage::note_type_word(note.note_type));
    m.color = note.color;
    m.board_id = note.board_id.to_string();
    m.position = note.position;
    m.blob_key = note.blob_key;
    m.size = note.size;
    m.created_at = platform::format_rfc3339(note.created_at);
    m.updated_at = platform::format_rfc3339(note.updated_at);
    std::string preview = platform::to_string(note.content);
    if (!preview.empty() && platform::is_valid_utf8(preview)) m.snippet = std::move(preview);
    m.schema_version = note.schema_version;
    if (note.title) m.title_b64 = platform::base64_encode(*note.title);
    m.is_journal = note.is_journal;
    m.journal_date = note.journal_date;
    return m;
}

// The owner, a holder of the board's key, or a recipient of a wrapped data key reads the blob as
// end-to-end encrypted; the queries stop at the first yes.
ApiResult<bool> encrypted_for(const AppState& state, const storage::Note& note,
                              const std::string& identity) {
    const std::string board = note.board_id.to_string();
    auto owner = state.pool.run(storage::is_board_owner, board, identity);
    if (!owner) return std::unexpected(owner.error());
    if (*owner) return true;
    auto key = state.pool.run(storage::has_board_key, board, identity);
    if (!key) return std::unexpected(key.error());
    if (*key) return true;
    auto dek = state.pool.run(storage::fetch_note_dek, note.id.to_string(), identity);
    if (!dek) return std::unexpected(dek.error());
    return dek->has_value();
}

http::Response octet_stream(std::string bytes) {
    http::Response r;
    r.status = http::Status::ok;
    r.headers.set(http::beast_http::field::content_type, "application/octet-stream");
    r.body = std::move(bytes);
    return r;
}

}  // namespace

// ---- reading ----

HandlerResult list_notes(const AppState& state, const Caller& caller, http::Request& req) {
    auto q = read_query<NotesQuery>(req);
    if (!q) return reject(q.error());
    const std::string board = q->board_id.to_string();
    const std::string& me = caller.identity;

    auto access = state.pool.run(storage::can_access_board, board, me);
    if (!access) return reject(access.error());
    if (!*access) return reject(ApiError::forbidden("no access to this board"));
    auto notes = state.pool.run(storage::fetch_board_notes, q->board_id);
    if (!notes) return reject(notes.error());
    auto owner = state.pool.run(storage::is_board_owner, board, me);
    if (!owner) return reject(owner.error());

    auto shared_ids = state.pool.run(storage::list_owner_shared_note_ids, board, me);
    if (!shared_ids) return reject(shared_ids.error());
    std::unordered_set<std::string> shared(shared_ids->begin(), shared_ids->end());
    bool board_key = *owner;
    if (!board_key) {
        auto key = state.pool.run(storage::has_board_key, board, me);
        if (!key) return reject(key.error());
        board_key = *key;
    }
    std::unordered_set<std::string> received;
    if (!board_key) {
        auto ids = state.pool.run(storage::list_recipient_shared_note_ids, board, me);
        if (!ids) return reject(ids.error());
        received.insert(ids->begin(), ids->end());
    }

    std::vector<NoteMetadata> out;
    out.reserve(notes->size());
    for (const storage::Note& note : *notes) {
        NoteMetadata m = to_note_metadata(note);
        m.shared = shared.contains(m.id);
        m.encrypted = board_key || received.contains(m.id);
        out.push_back(std::move(m));
    }
    return json_reply(out);
}

HandlerResult get_note(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto note = state.pool.run([&](storage::Connection& c) { return load_note(c, *id); });
    if (!note) return reject(note.error());
    if (auto r = state.pool.run([&](storage::Connection& c) {
            return check_note_right(c, *note, caller.identity, NoteRight::Read);
        });
        !r)
        return reject(r.error());
    auto encrypted = encrypted_for(state, *note, caller.identity);
    if (!encrypted) return reject(encrypted.error());
    NoteMetadata m = to_note_metadata(*note);
    m.encrypted = *encrypted;
    return json_reply(m);
}

HandlerResult list_legacy_text_notes(const AppState& state, const Caller& caller, http::Request&) {
    auto ids = state.pool.run(storage::fetch_legacy_text_note_ids, caller.identity_id);
    if (!ids) return reject(ids.error());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& id : *ids) out.push_back(id.to_string());
    return http::json_response(http::Status::ok, json::write_json(out));
}

// Notes of every board the caller owns (pages and journal included), newest change first; notes
// shared with the caller are not among them.
HandlerResult list_note_titles(const AppState& state, const Caller& caller, http::Request&) {
    auto rows = state.pool.run(storage::fetch_note_titles, caller.identity_id);
    if (!rows) return reject(rows.error());
    std::vector<TitleRow> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        TitleRow t{row.id.to_string(), row.board_id.to_string(), std::nullopt, row.updated_at};
        if (row.title) t.title_b64 = platform::base64_encode(*row.title);
        out.push_back(std::move(t));
    }
    return json_reply(out);
}

// ---- creation and deletion ----

HandlerResult create_note(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<CreateNoteBody>(req);
    if (!body) return reject(body.error());
    auto type = storage::parse_note_type(body->note_type);
    if (!type) return reject(ApiError::bad_request(type.error()));
    auto owner =
        state.pool.run(storage::is_board_owner, body->board_id.to_string(), caller.identity);
    if (!owner) return reject(owner.error());
    if (!*owner) return reject(ApiError::forbidden("no access to this board"));
    if (auto r = state.pool.run([&](storage::Connection& c) {
            return check_new_blob_key(c, *state.blobs, body->blob_key);
        });
        !r)
        return reject(r.error());

    storage::Note note;
    note.id = platform::Uuid::new_v4();
    note.note_type = *type;
    if (body->snippet) note.content = platform::to_bytes(*body->snippet);
    note.color = body->color.value_or("#FFFFFF");
    note.board_id = body->board_id;
    note.position = body->position.value_or(0);
    note.blob_key = body->blob_key;
    note.size = body->size;
    note.created_at = platform::now_utc();
    note.updated_at = note.created_at;
    if (auto r = state.pool.run(storage::insert_note, note); !r) return reject(r.error());
    if (auto r = state.pool.run([&](storage::Connection& c) {
            return recheck_new_blob_key(c, note.id, note.blob_key);
        });
        !r) {
        // Withdrawn rather than kept beside a clashing key; the client retries with another.
        if (auto removed = state.pool.run(storage::remove_note, note.id); !removed)
            return reject(removed.error());
        return reject(r.error());
    }

    publish_event(state, caller.identity, WsEvent::note_updated(note.id.to_string()));
    nlohmann::json answer = {{"id", note.id.to_string()}};
    return http::json_response(http::Status::created, json::write_json(answer));
}

// The row goes first and the blob after, so a failed deletion never leaves a note without its
// content; a blob whose removal fails stays behind as an orphan file (logged), which loses
// nothing and which no new note can take. A blob that another note still names is kept.
HandlerResult delete_note(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto note = state.pool.run([&](storage::Connection& c) { return load_note(c, *id); });
    if (!note) return reject(note.error());
    if (auto r = state.pool.run([&](storage::Connection& c) {
            return check_note_right(c, *note, caller.identity, NoteRight::Delete);
        });
        !r)
        return reject(r.error());
    if (auto r = state.pool.run(storage::remove_note, note->id); !r) return reject(r.error());
    remove_unclaimed_blobs(state.pool, *state.blobs, {note->blob_key});

    publish_event(state, caller.identity, WsEvent::note_deleted(note->id.to_string()));
    return http::empty_response(http::Status::no_content);
}

// ---- updates ----

// The check and all given fields run in one IMMEDIATE transaction, so a body is applied whole or
// not at all, and the write rule holds for the row that is written.
HandlerResult patch_note(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto body = read_json_body<PatchNoteBody>(req);
    if (!body) return reject(body.error());

    auto conn = state.pool.acquire();
    if (!conn) return reject(conn.error());
    auto tx = storage::Transaction::begin(**conn, /*immediate=*/true);
    if (!tx) return reject(tx.error());
    auto note = load_note(**conn, *id);
    if (!note) return reject(note.error());
    if (auto r = check_note_right(**conn, *note, caller.identity, NoteRight::Write); !r)
        return reject(r.error());
    if (body->position) {
        if (auto r = storage::update_note_position(**conn, *body->position, *id); !r)
            return reject(r.error());
    }
    if (body->color) {
        if (auto r = storage::update_note_color(**conn, *body->color, *id); !r)
            return reject(r.error());
    }
    if (body->snippet) {
        if (auto r = storage::update_note_content(**conn, platform::as_bytes(*body->snippet), *id);
            !r)
            return reject(r.error());
    }
    if (auto r = tx->commit(); !r) return reject(r.error());

    publish_event(state, caller.identity, WsEvent::note_updated(id->to_string()));
    return http::empty_response(http::Status::ok);
}

HandlerResult patch_schema_version(const AppState& state, const Caller& caller,
                                   http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto body = read_json_body<PatchSchemaVersionBody>(req);
    if (!body) return reject(body.error());
    const std::string note_id = id->to_string();
    if (auto r = state.pool.run([&](storage::Connection& c) {
            return require_note_permission(c, note_id, caller.identity, ops::PermissionLevel::Write,
                                           "no write permission on note");
        });
        !r)
        return reject(r.error());
    if (auto r = state.pool.run(storage::update_note_schema_version, body->schema_version, *id); !r)
        return reject(r.error());
    publish_event(state, caller.identity, WsEvent::note_updated(note_id));
    return http::empty_response(http::Status::no_content);
}

HandlerResult patch_title(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto body = read_json_body<PatchTitleBody>(req);
    if (!body) return reject(body.error());
    const std::string note_id = id->to_string();
    if (auto r = state.pool.run([&](storage::Connection& c) {
            return require_note_permission(c, note_id, caller.identity, ops::PermissionLevel::Write,
                                           "no write permission on note");
        });
        !r)
        return reject(r.error());
    std::optional<storage::Bytes> title;
    if (body->title_b64) {
        title = platform::base64_decode(*body->title_b64);
        if (!title) return reject(ApiError::bad_request("bad base64"));
    }
    if (auto r = state.pool.run(storage::update_note_title, title, *id); !r)
        return reject(r.error());
    publish_event(state, caller.identity, WsEvent::note_updated(note_id));
    return http::empty_response(http::Status::no_content);
}

// ---- content blobs ----

// A blob never uploaded downloads as empty content.
HandlerResult get_blob(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto note = state.pool.run([&](storage::Connection& c) { return load_note(c, *id); });
    if (!note) return reject(note.error());
    if (auto r = state.pool.run([&](storage::Connection& c) {
            return check_note_right(c, *note, caller.identity, NoteRight::Read);
        });
        !r)
        return reject(r.error());
    auto bytes = state.blobs->get(note->blob_key);
    if (!bytes) {
        if (bytes.error().kind() == storage::StorageError::Kind::BlobNotFound)
            return octet_stream({});
        return reject(bytes.error());
    }
    return octet_stream(platform::to_string(*bytes));
}

// The bytes are stored as they come; the note row is not touched.
HandlerResult put_blob(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto note = state.pool.run([&](storage::Connection& c) { return load_note(c, *id); });
    if (!note) return reject(note.error());
    if (auto r = state.pool.run([&](storage::Connection& c) {
            return check_note_right(c, *note, caller.identity, NoteRight::Write);
        });
        !r)
        return reject(r.error());
    if (auto r = state.blobs->put(note->blob_key, platform::as_bytes(req.body())); !r)
        return reject(r.error());
    return http::empty_response(http::Status::ok);
}

}  // namespace kuv::api
