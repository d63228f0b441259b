#include "kuv/api/ops/notes.hpp"

#include <span>
#include <unordered_set>
#include <utility>

#include "kuv/api/ops/note_access.hpp"
#include "kuv/api/ops/removals.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/utf8.hpp"
#include "kuv/storage/db/board_keys.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/reconcile.hpp"
#include "kuv/storage/db/removals.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/query.hpp"
#include "ops/blob_keys.hpp"
#include "ops/blob_owner.hpp"
#include "ops/board_owner.hpp"
#include "ops/caller_write.hpp"
#include "ops/open_pages.hpp"

namespace kuv::api::ops {
namespace {

// A write to a note the caller may write; the check and the write share one transaction.
template <class Write>
ApiResult<void> write_checked(const AppState& state, const Caller& caller, const storage::Uuid& id,
                              Write write) {
    const std::string note_id = id.to_string();
    auto done = write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        if (auto r = require_note_permission(c, note_id, caller.identity, PermissionLevel::Write,
                                             "no write permission on note");
            !r)
            return r;
        if (auto r = write(c); !r) return std::unexpected(r.error());
        return {};
    });
    if (!done) return done;
    publish_event(state, caller.identity, WsEvent::note_updated(note_id));
    return {};
}

// The note when the caller holds `needed` on it.
ApiResult<storage::Note> note_with_permission(const AppState& state, const Caller& caller,
                                              const storage::Uuid& id, PermissionLevel needed) {
    return state.pool.run([&](storage::Connection& c) -> ApiResult<storage::Note> {
        auto note = load_note(c, id);
        if (!note) return note;
        if (auto r = check_note_permission(c, *note, caller.identity, needed); !r)
            return std::unexpected(r.error());
        return note;
    });
}

}  // namespace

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

ApiResult<NoteMetadata> get_note(const AppState& state, const Caller& caller,
                                 const storage::Uuid& id) {
    return state.pool.run([&](storage::Connection& c) -> ApiResult<NoteMetadata> {
        // One read transaction for the note and its rights: one view, and the file's lock and
        // change check taken once rather than per statement.
        auto tx = storage::ReadTransaction::begin(c);
        if (!tx) return std::unexpected(tx.error());
        auto note = load_note(c, id);
        if (!note) return std::unexpected(note.error());
        if (auto r = check_note_permission(c, *note, caller.identity, PermissionLevel::Read); !r)
            return std::unexpected(r.error());
        auto encrypted = encrypted_for(c, *note, caller.identity);
        if (!encrypted) return std::unexpected(encrypted.error());
        NoteMetadata m = to_note_metadata(*note);
        m.encrypted = *encrypted;
        return m;
    });
}

ApiResult<std::vector<std::string>> list_legacy_text_notes(const AppState& state,
                                                           const Caller& caller) {
    auto ids = state.pool.run(storage::fetch_legacy_text_note_ids, caller.identity_id);
    if (!ids) return std::unexpected(ids.error());
    std::vector<std::string> out;
    out.reserve(ids->size());
    for (const auto& id : *ids) out.push_back(id.to_string());
    return out;
}

namespace {

// Fewer bytes than any title's record takes (two ids, null, an empty time).
constexpr std::size_t kLeastTitleBytes = 120;

}  // namespace

ApiResult<std::optional<ListAnswer>> open_note_titles(const AppState& state, const Caller& caller,
                                                      AnswerAdmission& admission, ListForm form) {
    const storage::Uuid me = caller.identity_id;
    ListReader<storage::NoteTitle> reader;
    reader.count = [me](storage::Connection& c) -> ApiResult<std::int64_t> {
        auto n = storage::count_note_titles(c, me);
        if (!n) return std::unexpected(n.error());
        return *n;
    };
    reader.list = [me](storage::Connection& c, std::size_t,
                       Listing<storage::NoteTitle>& listing) -> ApiResult<void> {
        auto read = storage::list_note_titles(c, me, listing.list_each());
        if (!read) return std::unexpected(read.error());
        return {};
    };
    reader.pages.fetch = by_ids<storage::NoteTitle>(
        [me](storage::Connection& c, std::span<const storage::Uuid> ids) {
            return storage::fetch_note_titles_by_id(c, me, ids);
        });
    auto pages = open_pages(state, caller, &admission, std::move(reader));
    if (!pages) return std::unexpected(pages.error());
    if (!*pages) return std::nullopt;
    return list_answer(
        std::move(**pages),
        [form](storage::NoteTitle& t, std::size_t) {
            LongMembers<TitleRow> long_members(form);
            if (t.title) long_members.base64<&TitleRow::title_b64>(*t.title);
            return std::move(long_members).text(to_title_row(t));
        },
        form, admission.load(), kLeastTitleBytes);
}

TitleRow to_title_row(const storage::NoteTitle& title) {
    TitleRow t{title.id.to_string(), title.board_id.to_string(), std::nullopt, title.updated_at};
    if (title.title) t.title_b64 = platform::base64_encode(*title.title);
    return t;
}

ApiResult<CreatedNote> create_note(const AppState& state, const Caller& caller,
                                   const CreateNoteBody& body) {
    auto type = storage::parse_note_type(body.note_type);
    if (!type) return std::unexpected(ApiError::bad_request(type.error()));
    // Owner check, key check and insert in one IMMEDIATE transaction: no other writer can take
    // a clashing key in between, and a failed insert leaves no row.
    auto written = write_as(state, caller, [&](storage::Connection& c) -> ApiResult<storage::Note> {
        if (auto r = require_board_owner(c, body.board_id.to_string(), caller,
                                         "no access to this board");
            !r)
            return std::unexpected(r.error());
        storage::Note note = new_note(body.board_id, *type, body.blob_key);
        if (body.snippet) note.content = platform::to_bytes(*body.snippet);
        if (body.color) note.color = *body.color;
        note.position = body.position.value_or(0);
        note.size = body.size;
        if (auto r = insert_note_with_chosen_key(c, *state.blobs, note); !r)
            return std::unexpected(r.error());
        return note;
    });
    if (!written) return std::unexpected(written.error());
    publish_event(state, caller.identity, WsEvent::note_updated(written->id.to_string()));
    return CreatedNote{written->id.to_string()};
}

// The seal moves the note out of every caller's reach in one short transaction; its blocks, its
// blob (before its row, so a failed deletion never leaves a readable note without its content)
// and its row are then removed in steps that others' requests go between. A blob that another
// note still names is kept.
ApiResult<void> delete_note(const AppState& state, const Caller& caller, const storage::Uuid& id) {
    auto holder = write_as(state, caller, [&](storage::Connection& c) -> ApiResult<std::string> {
        auto note = load_note(c, id);
        if (!note) return std::unexpected(note.error());
        if (auto r = check_note_permission(c, *note, caller.identity, PermissionLevel::Delete); !r)
            return std::unexpected(r.error());
        auto sealed = storage::seal_note(c, id.to_string());
        if (!sealed) return std::unexpected(sealed.error());
        return std::move(*sealed);
    });
    if (!holder) return std::unexpected(holder.error());
    publish_event(state, caller.identity, WsEvent::note_deleted(id.to_string()));
    finish_removals_later(state, "note:" + id.to_string(), {std::move(*holder)});
    return {};
}

// The check and all given fields run in one IMMEDIATE transaction, so a body is applied whole or
// not at all, and the write rule holds for the row that is written.
ApiResult<void> patch_note(const AppState& state, const Caller& caller, const storage::Uuid& id,
                           const PatchNoteBody& body) {
    auto done = write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        auto note = load_note(c, id);
        if (!note) return std::unexpected(note.error());
        if (auto r = check_note_permission(c, *note, caller.identity, PermissionLevel::Write); !r)
            return r;
        if (body.position) {
            if (auto r = storage::update_note_position(c, *body.position, id); !r)
                return std::unexpected(r.error());
        }
        if (body.color) {
            if (auto r = storage::update_note_color(c, *body.color, id); !r)
                return std::unexpected(r.error());
        }
        if (body.snippet) {
            if (auto r = storage::update_note_content(c, platform::as_bytes(*body.snippet), id); !r)
                return std::unexpected(r.error());
        }
        return {};
    });
    if (!done) return done;
    publish_event(state, caller.identity, WsEvent::note_updated(id.to_string()));
    return {};
}

ApiResult<void> set_schema_version(const AppState& state, const Caller& caller,
                                   const storage::Uuid& id, std::int32_t schema_version) {
    return write_checked(state, caller, id, [&](storage::Connection& c) {
        return storage::update_note_schema_version(c, schema_version, id);
    });
}

ApiResult<void> set_title(const AppState& state, const Caller& caller, const storage::Uuid& id,
                          const std::optional<std::string>& title_b64) {
    std::optional<storage::Bytes> title;
    // Decoded after the permission check: a caller without it is refused whatever the body.
    auto decode = [&]() -> ApiResult<void> {
        if (!title_b64) return {};
        title = platform::base64_decode(*title_b64);
        if (!title) return std::unexpected(ApiError::bad_request("bad base64"));
        return {};
    };
    return write_checked(state, caller, id, [&](storage::Connection& c) -> ApiResult<void> {
        if (auto r = decode(); !r) return r;
        if (auto r = storage::update_note_title(c, title, id); !r)
            return std::unexpected(r.error());
        return {};
    });
}

// The blob is read or looked at before the note is found again (ops/blob_owner.hpp): a note
// deleted meanwhile is answered as deleted, never with the bytes of a note that took its key.
ApiResult<platform::Bytes> read_stored_blob(const AppState& state, const Caller& caller,
                                            const storage::Uuid& id) {
    auto note = note_with_permission(state, caller, id, PermissionLevel::Read);
    if (!note) return std::unexpected(note.error());
    auto bytes = state.blobs->get(note->blob_key);
    auto same = holds_its_key(state.pool, *note);
    if (!same) return std::unexpected(same.error());
    if (!*same) return std::unexpected(ApiError::not_found());
    if (!bytes) return std::unexpected(bytes.error());
    return std::move(*bytes);
}

ApiResult<std::optional<platform::FileAtPath>> locate_blob(const AppState& state,
                                                           const Caller& caller,
                                                           const storage::Uuid& id) {
    auto note = note_with_permission(state, caller, id, PermissionLevel::Read);
    if (!note) return std::unexpected(note.error());
    auto file = state.blobs->locate(note->blob_key);
    auto same = holds_its_key(state.pool, *note);
    if (!same) return std::unexpected(same.error());
    if (!*same) return std::unexpected(ApiError::not_found());
    if (!file) {
        if (file.error().kind() == storage::StorageError::Kind::BlobNotFound) return std::nullopt;
        return std::unexpected(file.error());
    }
    return std::move(*file);
}

// The bytes are written out before the note is looked at again, so that the write lock is held
// only while the file is put in place; a note deleted meanwhile gets nothing of them.
ApiResult<void> write_blob(const AppState& state, const Caller& caller, const storage::Uuid& id,
                           std::string_view bytes) {
    auto note = note_with_permission(state, caller, id, PermissionLevel::Write);
    if (!note) return std::unexpected(note.error());
    auto staged = state.blobs->stage(platform::as_bytes(bytes));
    if (!staged) return std::unexpected(staged.error());
    return place_note_blob(state, caller, *note, *staged);
}

}  // namespace kuv::api::ops
