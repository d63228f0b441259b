/*
 * Keeps the rows of the identities table and removes an identity with its devices and grants. One
 * column description, kIdentityRow, supplies the column list, the marks and the reading of a row,
 * so the insert and the selects that return an Identity agree on names and order. Lookups give an
 * empty optional for no row and an error only when the database or the reading of a row fails; the
 * functions that return a bool fold "no row" into false. Removal runs in one transaction that
 * first seals the boards, and the blob count here leaves sealed boards out.
 */
#include "kuv/storage/db/identity.hpp"

#include <algorithm>

#include "blob_key_form.hpp"
#include "done.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/removals.hpp"
#include "kuv/storage/oauth/grants.hpp"
#include "removal_owner.hpp"
#include "row_columns.hpp"

namespace kuv::storage {
namespace {

using detail::column;

// The embeddings_enabled column is not part of this row: it is read and written by its own two
// functions at the end, and insert_identity leaves it to the table's default.
constexpr auto kIdentityRow = detail::row_of<Identity>(
    column("id", &Identity::id), column("friendly_name", &Identity::friendly_name),
    column("created_at", &Identity::created_at),
    column("public_key_x25519", &Identity::public_key_x25519));

// A free function, so that fetch_optional and fetch_all can take it as their row reader.
Result<Identity> identity_from_row(const Row& row) {
    return kIdentityRow.read(row);
}

}  // namespace

// True when the row was written, false when it was ignored; false is not an error. Inserting the
// same id twice gives true, then false, and the first name stays.
Result<bool> insert_identity(Connection& conn, std::string_view id,
                             std::string_view friendly_name) {
    static const std::string sql = "INSERT OR IGNORE INTO identities (" + kIdentityRow.list() +
                                   ") VALUES (" + kIdentityRow.marks() + ")";
    // No key yet: it comes later, on its own.
    Identity row{std::string(id), std::string(friendly_name),
                 platform::format_rfc3339(platform::now_utc()), std::nullopt};
    auto n = kIdentityRow.insert(conn, sql, row);
    if (!n) return std::unexpected(n.error());
    // OR IGNORE swallows both an existing id and a name clash: only a changed row is a write.
    return *n == 1;
}

Result<std::optional<Identity>> fetch_identity(Connection& conn, std::string_view id) {
    static const std::string sql =
        "SELECT " + kIdentityRow.list() + " FROM identities WHERE id = ?";
    return fetch_optional(conn, sql, identity_from_row, id);
}

// SQLite's built-in LOWER folds ASCII letters only: "ANN" finds "ann", while accented letters must
// match exactly. friendly_name_taken compares in the same way, so the two agree on what counts as
// the same name.
Result<std::optional<Identity>> find_identity_by_name(Connection& conn, std::string_view name) {
    static const std::string sql =
        "SELECT " + kIdentityRow.list() + " FROM identities WHERE LOWER(friendly_name) = LOWER(?)";
    return fetch_optional(conn, sql, identity_from_row, name);
}

// Leaves except_id out of the search, so an identity may change the case of its own name: "Ann"
// renamed to "ann" is not taken by itself.
Result<bool> friendly_name_taken(Connection& conn, std::string_view name,
                                 std::string_view except_id) {
    auto v = fetch_optional(conn,
                            "SELECT EXISTS (SELECT 1 FROM identities WHERE LOWER(friendly_name) = "
                            "LOWER(?) AND id <> ?)",
                            first_flag, name, except_id);
    if (!v) return std::unexpected(v.error());
    // EXISTS yields one row holding 0 or 1, so the fallback only satisfies the type.
    return v->value_or(false);
}

// The columns carry the alias "i" because board_shares has a created_at too. DISTINCT works on the
// identity's columns and before LIMIT, so somebody who was given five boards takes one of the ten
// places.
Result<std::vector<Identity>> fetch_recent_contacts(Connection& conn, std::string_view owner_id) {
    static const std::string sql = "SELECT DISTINCT " + kIdentityRow.list("i") +
                                   " FROM board_shares bs JOIN identities i ON bs.shared_with_id "
                                   "= i.id WHERE bs.owner_identity_id = ? ORDER BY bs.created_at "
                                   "DESC LIMIT 10";
    return fetch_all(conn, sql, identity_from_row, owner_id);
}

// Gives the number of changed rows, 0 for an unknown id. There is no OR IGNORE as in
// insert_identity, so a broken constraint comes back as an error.
Result<std::int64_t> update_friendly_name(Connection& conn, std::string_view friendly_name,
                                          std::string_view id) {
    return execute(conn, "UPDATE identities SET friendly_name = ? WHERE id = ?", friendly_name, id);
}

// Boards are sealed here and not deleted; the result is what seal_identity_boards returned, for
// the caller to go on with.
Result<std::vector<std::string>> purge_identity(Connection& conn, std::string_view id) {
    // One immediate transaction: no board can be added to the identity between the seal and the
    // deletes, and a failure part-way leaves everything in place instead of a half-deleted
    // identity.
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());

    auto boards = seal_identity_boards(conn, id);
    if (!boards) return std::unexpected(boards.error());
    static constexpr std::string_view kDeletes[] = {
        "DELETE FROM devices WHERE identity_id = ?",
        "DELETE FROM identities WHERE id = ?",
    };
    for (auto sql : kDeletes)
        if (auto r = execute(conn, sql, id); !r) return std::unexpected(r.error());
    // Refresh tokens would go on minting access tokens for the devices just deleted, and a code
    // handed out before would still be exchanged for a new refresh token.
    auto identity = Uuid::parse(id);
    // Grants are deleted by Uuid, so an id that does not parse as one skips this step and the rest
    // of the purge still commits.
    if (identity) {
        // The grants module has a wider error type: a storage error inside it is passed on as it
        // is, and anything else becomes a database error with the same message.
        if (auto r = delete_holder_grants(conn, *identity); !r)
            return std::unexpected(
                r.error().storage_error().value_or(StorageError::database(r.error().message())));
    }

    // The list is handed out only after the commit succeeds, so a caller does not act on boards
    // whose sealing was undone.
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return std::move(*boards);
}

// Both sides are compared with "/" for "\", so the key "a\b" counts a note stored under "a/b".
// Notes on sealed boards are not counted.
Result<std::int64_t> count_notes_with_blob_key(Connection& conn, std::string_view blob_key) {
    std::string key(blob_key);
    std::replace(key.begin(), key.end(), '\\', '/');
    auto n = fetch_optional(conn,
                            "SELECT COUNT(*) FROM notes WHERE " KUV_SLASHED_BLOB_KEY
                            " = ? AND " KUV_BOARD_NOT_SEALED("notes.board_id"),
                            first_i64, key);
    if (!n) return std::unexpected(n.error());
    return n->value_or(0);
}

// SQLite counts a matched row as changed even when the value is the same, so true means that the
// identity exists, not that its key is different now.
Result<bool> update_identity_public_key(Connection& conn, platform::ByteView public_key,
                                        std::string_view id) {
    auto n =
        execute(conn, "UPDATE identities SET public_key_x25519 = ? WHERE id = ?", public_key, id);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

// Several identities may hold one key; the earliest created_at wins. Identities without a key
// cannot match, since NULL equals nothing in SQL.
Result<std::optional<Identity>> fetch_oldest_identity_with_public_key(
    Connection& conn, platform::ByteView public_key) {
    static const std::string sql =
        "SELECT " + kIdentityRow.list() +
        " FROM identities WHERE public_key_x25519 = ? ORDER BY created_at ASC LIMIT 1";
    return fetch_optional(conn, sql, identity_from_row, public_key);
}

// False stands both for a flag that is off and for an unknown identity.
Result<bool> fetch_embeddings_enabled(Connection& conn, const Uuid& id) {
    auto v = fetch_optional(conn, "SELECT embeddings_enabled FROM identities WHERE id = ?",
                            first_flag, id);
    if (!v) return std::unexpected(v.error());
    return v->value_or(false);
}

// False means that no such identity exists; setting the flag to the value it already has gives
// true.
Result<bool> update_embeddings_enabled(Connection& conn, bool enabled, const Uuid& id) {
    auto n =
        execute(conn, "UPDATE identities SET embeddings_enabled = ? WHERE id = ?", enabled, id);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

}  // namespace kuv::storage
