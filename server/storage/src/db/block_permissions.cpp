/*
 * Stores one permission word per pair of block and identity, and reads it back by pair, by block
 * or for a whole note. The upsert admits three words and replaces an earlier one for the same
 * pair. Nothing here ranks the words or decides on access: callers get them as stored and draw
 * their own conclusions, including from a block that has no rows.
 */
#include "kuv/storage/db/block_permissions.hpp"

#include "done.hpp"

namespace kuv::storage {
namespace {
using detail::done;

// Missing text and text that does not parse both become a default Uuid, so one malformed id does
// not make the whole list fail.
Uuid lenient_uuid(RowReader& r, std::string_view col) {
    auto t = r.lenient_opt_text(col);
    return t ? Uuid::parse(*t).value_or(Uuid()) : Uuid();
}

// Only the ids and the time are lenient; the permission goes through the ordinary text getter. An
// unreadable created_at is replaced by the current time, so it differs from read to read, while
// the list order still follows the stored value.
Result<BlockPermission> lenient_permission_from_row(const Row& row) {
    RowReader r(row);
    BlockPermission p;
    p.id = lenient_uuid(r, "id");
    p.block_id = lenient_uuid(r, "block_id");
    p.identity_id = lenient_uuid(r, "identity_id");
    p.permission = r.text("permission");
    auto t = r.lenient_opt_text("created_at");
    auto at = t ? platform::parse_rfc3339(*t) : std::nullopt;
    p.created_at = at ? *at : platform::now_utc();
    return r.finish(std::move(p));
}

}  // namespace

Result<void> upsert_block_permission(Connection& conn, const Uuid& block_id,
                                     const Uuid& identity_id, std::string_view permission) {
    // The comparison is exact, so "Read" is refused. It comes before the statement, and a refused
    // word leaves an existing grant untouched.
    if (permission != "read" && permission != "write" && permission != "delete")
        return std::unexpected(StorageError::database("bad permission"));
    auto id = Uuid::new_v4();
    auto now = platform::now_utc();
    // On a conflict only the word changes, and the new id and time are dropped. Granting "read"
    // and later "write" leaves one row with "write" and its first created_at, so it keeps its
    // place in fetch_block_permissions.
    return done(execute(conn,
                        "INSERT INTO block_permissions (id, block_id, identity_id, permission, "
                        "created_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT(block_id, identity_id) DO "
                        "UPDATE SET permission = excluded.permission",
                        id, block_id, identity_id, permission, now));
}

Result<std::vector<BlockPermission>> fetch_block_permissions(Connection& conn,
                                                             const Uuid& block_id) {
    return fetch_all(conn,
                     "SELECT id, block_id, identity_id, permission, created_at FROM "
                     "block_permissions WHERE block_id = ? ORDER BY created_at ASC",
                     lenient_permission_from_row, block_id);
}

// The identity arrives as text here but as a Uuid in the upsert, so it must be spelled the way a
// Uuid is stored to match. No row gives an empty optional.
Result<std::optional<std::string>> fetch_block_permission(Connection& conn, const Uuid& block_id,
                                                          std::string_view identity_id) {
    auto read_word = [](const Row& row) -> Result<std::string> {
        RowReader r(row);
        std::string w = r.text("permission");
        return r.finish(std::move(w));
    };
    return fetch_optional(
        conn, "SELECT permission FROM block_permissions WHERE block_id = ? AND identity_id = ?",
        read_word, block_id, identity_id);
}

Result<bool> has_block_permissions(Connection& conn, const Uuid& block_id) {
    auto any = [](const Row&) -> Result<bool> { return true; };
    auto r = fetch_optional(conn, "SELECT 1 FROM block_permissions WHERE block_id = ? LIMIT 1", any,
                            block_id);
    if (!r) return std::unexpected(r.error());
    // The reader yields true for any row, so the answer lies in whether a value is present, not in
    // the value itself.
    return r->has_value();
}

Result<void> remove_block_permission(Connection& conn, const Uuid& block_id,
                                     const Uuid& identity_id) {
    return done(execute(conn,
                        "DELETE FROM block_permissions WHERE block_id = ? AND identity_id = ?",
                        block_id, identity_id));
}

// Gives one entry per grant, in no fixed order: a block shared with two identities appears twice,
// one without grants not at all. The identity stays as text and is not parsed.
Result<std::vector<BlockGrant>> fetch_note_block_grants(Connection& conn, const Uuid& note_id) {
    auto read = [](const Row& row) -> Result<BlockGrant> {
        RowReader r(row);
        BlockGrant g{r.uuid("block_id"), r.text("identity_id"), r.text("permission")};
        return r.finish(std::move(g));
    };
    return fetch_all(conn,
                     "SELECT bp.block_id, bp.identity_id, bp.permission FROM block_permissions bp "
                     "JOIN blocks b ON b.id = bp.block_id WHERE b.note_id = ?",
                     read, note_id);
}

}  // namespace kuv::storage
