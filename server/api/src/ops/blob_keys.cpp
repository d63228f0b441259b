/*
 * Claims client-chosen blob keys for new notes and deletes the blobs of notes that are gone. A
 * create checks the key against the rows and the stored files, inserts the note, then checks the
 * rows again; it opens no transaction itself, so the caller's must undo the insert on an error.
 * Removal runs in its own transaction, and its pool form drops duplicate keys and logs a failure
 * instead of returning it.
 */
#include "ops/blob_keys.hpp"

#include <algorithm>

#include "kuv/platform/log.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::api::ops {
namespace {

ApiError key_in_use() {
    return ApiError::bad_request("blob_key already in use");
}

void blob_failure(std::string_view what, std::string_view key, const storage::StorageError& e) {
    platform::log_for()->debug("{} blob_key={} error={}", what, key, e.display());
}

ApiResult<void> check_on(storage::Connection& db, storage::BlobStore& blobs, std::string_view key) {
    if (!blobs.can_hold(key) || key.find('\\') != std::string_view::npos)
        return std::unexpected(ApiError::bad_request("invalid blob_key"));
    auto clashes = storage::count_blob_key_clashes(db, key);
    if (!clashes) return std::unexpected(clashes.error());
    if (*clashes > 0) return std::unexpected(key_in_use());
    // What only notes being removed hold, their deletion freed: their files go now, so that the
    // new note's blob is its own bytes, not the old content until its removal gets there.
    auto sealed = storage::fetch_sealed_blob_key_clashes(db, key);
    if (!sealed) return std::unexpected(sealed.error());
    // Reached only when no live note clashes with the key. A file already missing is normal and
    // not logged; after another failure the occupied check below still refuses the key if
    // something is left there.
    for (const auto& old : *sealed)
        if (auto removed = blobs.remove(old);
            !removed && removed.error().kind() != storage::StorageError::Kind::BlobNotFound)
            blob_failure("blob of a deleted note not removed", old, removed.error());
    // Comes after the removals, or the files of deleted notes would make a freed key look taken.
    auto stored = blobs.occupied(key);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return std::unexpected(key_in_use());
    return {};
}

}  // namespace

ApiResult<void> insert_note_with_chosen_key(storage::Connection& conn, storage::BlobStore& blobs,
                                            const storage::Note& note) {
    if (auto r = check_on(conn, blobs, note.blob_key); !r) return r;
    if (auto r = storage::insert_note(conn, note); !r) return std::unexpected(r.error());
    // The new note's id is passed so that its own row, which holds the key by now, does not count
    // as a clash.
    auto clashes = storage::count_blob_key_clashes(conn, note.blob_key, note.id);
    if (!clashes) return std::unexpected(clashes.error());
    if (*clashes > 0) return std::unexpected(key_in_use());
    return {};
}

storage::Note new_note(const storage::Uuid& board_id, storage::NoteType type,
                       std::string blob_key) {
    storage::Note note;
    note.id = platform::Uuid::new_v4();
    note.note_type = type;
    note.color = "#FFFFFF";
    note.board_id = board_id;
    note.blob_key = std::move(blob_key);
    // holds_its_key later compares this time with the stored row, to tell the note from another
    // that has taken its id.
    note.created_at = platform::now_utc();
    note.updated_at = note.created_at;
    return note;
}

storage::Result<void> remove_unclaimed_blobs(storage::Connection& conn, storage::BlobStore& blobs,
                                             std::span<const std::string> keys) {
    // Takes the write lock before the first count. A deferred transaction would only read here,
    // and another writer could commit a note with the key between the count and the removal.
    auto tx = storage::Transaction::begin(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    for (const auto& key : keys) {
        auto others = storage::count_notes_with_blob_key(conn, key);
        // Files removed for earlier keys stay removed, since ending the transaction does not bring
        // a file back.
        if (!others) return std::unexpected(others.error());
        if (*others > 0) continue;
        if (auto removed = blobs.remove(key); !removed)
            blob_failure("blob of a deleted note not removed", key, removed.error());
    }
    return tx->commit();  // nothing written
}

void remove_unclaimed_blobs(const storage::Pool& pool, storage::BlobStore& blobs,
                            std::vector<std::string> keys) {
    // unique drops only neighbouring equals, so the keys are sorted first: b, a, b becomes a, b.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    auto removed =
        pool.run([&](storage::Connection& c) { return remove_unclaimed_blobs(c, blobs, keys); });
    if (!removed)
        for (const auto& key : keys)
            blob_failure("blob kept: could not count the notes naming it", key, removed.error());
}

}  // namespace kuv::api::ops
