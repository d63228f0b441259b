/*
 * Keeps the coloured tags of each identity, where a name is unique per identity, so two identities
 * can use the same name independently.
 */
#include "kuv/storage/db/tags.hpp"

#include "done.hpp"
#include "kuv/platform/time.hpp"

namespace kuv::storage {
namespace {

Result<Tag> tag_from_row(const Row& row) {
    RowReader r(row);
    Tag t{r.text("name"), r.uuid("identity_id"), r.opt_text("color"), r.time("created_at")};
    return r.finish(std::move(t));
}

}  // namespace

Result<void> upsert_tag(Connection& conn, std::string_view name, const Uuid& identity_id,
                        const std::optional<std::string>& color) {
    // On a repeated name only the color changes, and created_at keeps the time of the first
    // insert. An empty color clears the stored one, because excluded.color is then NULL.
    return detail::done(execute(conn,
                                "INSERT INTO tags (name, identity_id, color, created_at) "
                                "VALUES (?, ?, ?, ?) ON CONFLICT(name, identity_id) "
                                "DO UPDATE SET color = excluded.color",
                                name, identity_id, color, platform::now_utc()));
}

Result<std::vector<Tag>> fetch_identity_tags(Connection& conn, const Uuid& identity_id) {
    return fetch_all(
        conn,
        "SELECT name, identity_id, color, created_at FROM tags WHERE identity_id = ? ORDER BY name",
        tag_from_row, identity_id);
}

}  // namespace kuv::storage
