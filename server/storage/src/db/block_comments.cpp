/*
 * Stores the comments made on a block and reads them back, singly, by block or by a list of ids.
 * kCommentRow ties columns to members once and serves both the insert and the row reader, so the
 * two cannot drift apart. A caller can first list ids with content lengths, then fetch full rows
 * for the ids it picks. Errors travel back in the Result.
 */
#include "kuv/storage/db/block_comments.hpp"

#include "done.hpp"
#include "listed_rows.hpp"
#include "row_columns.hpp"

namespace kuv::storage {
namespace {
using detail::column;
using detail::done;

// The column list and the placeholders of the INSERT both come from this table, so a column added
// here reaches the writing and the reading side together; the database table must already have it.
constexpr auto kCommentRow = detail::row_of<BlockComment>(
    column("id", &BlockComment::id), column("block_id", &BlockComment::block_id),
    column("author_id", &BlockComment::author_id), column("created_at", &BlockComment::created_at),
    column("updated_at", &BlockComment::updated_at), column("content", &BlockComment::content));

}  // namespace

Result<BlockComment> block_comment_from_row(const Row& row) {
    return kCommentRow.read(row);
}

Result<void> insert_block_comment(Connection& conn, const BlockComment& comment) {
    static const std::string sql = "INSERT INTO block_comments (" + kCommentRow.list() +
                                   ") VALUES (" + kCommentRow.marks() + ")";
    return done(kCommentRow.insert(conn, sql, comment));
}

namespace {

// Shared by the full read and the listing so that both give the same order. Comments with an equal
// created_at have no order fixed between them.
constexpr std::string_view kOldestFirst =
    " FROM block_comments WHERE block_id = ? ORDER BY created_at ASC";

}  // namespace

Result<std::vector<BlockComment>> fetch_block_comments(Connection& conn, const Uuid& block_id) {
    static const std::string sql = "SELECT *" + std::string(kOldestFirst);
    return fetch_all(conn, sql, block_comment_from_row, block_id);
}

Result<std::int64_t> count_block_comments(Connection& conn, const Uuid& block_id) {
    static const std::string sql = "SELECT COUNT(*) FROM block_comments WHERE block_id = ?";
    return detail::fetch_count(conn, sql, block_id);
}

// Hands rows to the sink one at a time instead of building a vector, and selects only the length
// of the content, so long comments are not carried along.
Result<void> list_block_comments(Connection& conn, const Uuid& block_id, const ListedSink& add) {
    static const std::string sql =
        "SELECT id, LENGTH(content) AS bytes" + std::string(kOldestFirst);
    return for_each_row(conn, sql, detail::listed_row_from_row, add, block_id);
}

Result<std::vector<BlockComment>> fetch_block_comments_by_id(Connection& conn,
                                                             std::span<const Uuid> ids) {
    // The text stops after the open bracket: fetch_rows_by_id has to supply the id placeholders
    // and the closing bracket.
    static const std::string select =
        "SELECT " + kCommentRow.list() + " FROM block_comments WHERE id IN (";
    return detail::fetch_rows_by_id(conn, select, ids, block_comment_from_row);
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
    // The LEFT JOIN gives a block without comments one row with a null c.id, which COUNT(c.id)
    // skips. With two comments on block A and none on B, A yields n = 2, B yields 0 and HAVING
    // drops it, so a block absent from the result has no comments.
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
