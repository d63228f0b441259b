#include "kuv/storage/db/block_comments.hpp"

#include "done.hpp"

namespace kuv::storage {
namespace {
using detail::done;
}  // namespace

Result<BlockComment> block_comment_from_row(const Row& row) {
    RowReader r(row);
    BlockComment c;
    c.id = r.uuid("id");
    c.block_id = r.uuid("block_id");
    c.author_id = r.uuid("author_id");
    c.created_at = r.time("created_at");
    c.updated_at = r.time("updated_at");
    c.content = r.blob("content");
    return r.finish(std::move(c));
}

Result<void> insert_block_comment(Connection& conn, const BlockComment& comment) {
    return done(execute(conn,
                        "INSERT INTO block_comments (id, block_id, author_id, content, created_at, "
                        "updated_at)\n             VALUES (?, ?, ?, ?, ?, ?)",
                        comment.id, comment.block_id, comment.author_id, comment.content,
                        comment.created_at, comment.updated_at));
}

Result<std::vector<BlockComment>> fetch_block_comments(Connection& conn, const Uuid& block_id) {
    return fetch_all(conn,
                     "SELECT * FROM block_comments WHERE block_id = ? ORDER BY created_at ASC",
                     block_comment_from_row, block_id);
}

Result<std::optional<BlockComment>> fetch_block_comment(Connection& conn, const Uuid& comment_id) {
    return fetch_optional(conn, "SELECT * FROM block_comments WHERE id = ?", block_comment_from_row,
                          comment_id);
}

Result<void> remove_block_comment(Connection& conn, const Uuid& comment_id) {
    return done(execute(conn, "DELETE FROM block_comments WHERE id = ?", comment_id));
}

Result<std::vector<CommentCount>> fetch_comment_counts(Connection& conn, const Uuid& note_id) {
    auto read_count = [](const Row& row) -> Result<CommentCount> {
        RowReader r(row);
        CommentCount c{r.uuid("block_id"), r.i64("n")};
        return r.finish(std::move(c));
    };
    return fetch_all(conn,
                     "SELECT b.id AS block_id, COUNT(c.id) AS n\n"
                     "               FROM blocks b\n"
                     "               LEFT JOIN block_comments c ON c.block_id = b.id\n"
                     "              WHERE b.note_id = ?\n"
                     "              GROUP BY b.id\n"
                     "              HAVING n > 0",
                     read_count, note_id);
}

}  // namespace kuv::storage
