#include "kuv/storage/db/removals.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>

#include "block_trees.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"
#include "removal_owner.hpp"

namespace kuv::storage {
namespace {

Result<RemovalNote> removal_note_from_row(const Row& row) {
    RowReader r(row);
    RemovalNote n{r.text("id"), r.text("blob_key")};
    return r.finish(std::move(n));
}

// The notes a round of the removal takes, in the order of the board's index.
#define KUV_ROUND_NOTES "SELECT id FROM notes WHERE board_id = ? ORDER BY rowid LIMIT ?"

// The next top-level blocks of the round's notes, as rows (id, rid).
#define KUV_ROUND_TOPS                                                                  \
    "SELECT id, rowid AS rid FROM blocks WHERE parent_block_id IS NULL AND note_id IN " \
    "(" KUV_ROUND_NOTES ") ORDER BY rowid LIMIT ?"

// The rows that name a block and go with it, one row a statement, so that no step takes more of
// them than its pages allow: in one cascade a block's thousands of versions would go at once. Its
// embedding, one row at most, goes with the block.
constexpr std::string_view kBlockRows[] = {
    "DELETE FROM block_versions WHERE rowid = (SELECT rowid FROM block_versions WHERE "
    "block_id = ? LIMIT 1)",
    "DELETE FROM block_comments WHERE rowid = (SELECT rowid FROM block_comments WHERE "
    "block_id = ? LIMIT 1)",
    "DELETE FROM block_links WHERE rowid = (SELECT rowid FROM block_links WHERE "
    "source_block_id = ? LIMIT 1)",
    "DELETE FROM block_permissions WHERE rowid = (SELECT rowid FROM block_permissions WHERE "
    "block_id = ? LIMIT 1)",
};

// One step: a write transaction that runs deleting statements until they have changed `pages`
// pages of the file. Every statement that `take` runs stays in the step, so the first one goes
// whatever it changes: each step makes progress, however small the bound.
class Step {
  public:
    static Result<Step> begin(Connection& conn, std::int64_t pages) {
        auto tx = Transaction::begin(conn, /*immediate=*/true);
        if (!tx) return std::unexpected(tx.error());
        return Step(conn, std::move(*tx), pages);
    }

    // Runs the statement; gives its rows changed.
    template <class... A>
    Result<std::int64_t> take(std::string_view sql, const A&... args) {
        return execute(conn_, sql, args...);
    }
    bool full() const { return conn_.pages_changed() >= pages_; }
    Result<void> commit() { return tx_.commit(); }

  private:
    Step(Connection& conn, Transaction tx, std::int64_t pages)
        : conn_(conn), tx_(std::move(tx)), pages_(pages) {}
    Connection& conn_;
    Transaction tx_;
    std::int64_t pages_;
};

struct Collected {
    std::int64_t depth = 0;
    std::int64_t rowid = 0;
    std::optional<std::string> id;  // none for a block gone or no longer in a note of the board
};

Result<Collected> collected_from_row(const Row& row) {
    RowReader r(row);
    Collected c{r.i64("depth"), r.i64("block_rowid"), r.opt_text("id")};
    return r.finish(std::move(c));
}

// The first `count` notes of the board.
Result<std::vector<RemovalNote>> round_notes(Connection& conn, std::string_view board,
                                             std::size_t count) {
    return fetch_all(conn,
                     "SELECT id, blob_key FROM notes WHERE board_id = ? ORDER BY rowid LIMIT ?",
                     removal_note_from_row, board, static_cast<std::int64_t>(count));
}

// The blocks that runs collected on this connection, by generation, under each run's number,
// named by their rowids: small integer keys keep the table within the connection's cache for
// temporary tables (ids of text outgrow it), and each generation is deleted in the order of the
// blocks table's own pages. Runs that take turns on the pool's few connections each keep their
// own here, so that none collects again only because another ran its step on the connection in
// between. A run's rows go as its steps take them; those of runs `kRunsKept` or more numbers
// older than a run that collects here go then (ended runs' that went on elsewhere; a run still
// going that is that old collects again where it finds none).
constexpr std::string_view kCreateCollected =
    "CREATE TEMP TABLE IF NOT EXISTS kuv_removal_blocks (run INTEGER NOT NULL, depth INTEGER NOT "
    "NULL, block_rowid INTEGER NOT NULL, PRIMARY KEY (run, depth, block_rowid)) WITHOUT ROWID";
constexpr std::uint64_t kRunsKept = 64;

// Blob keys of a step: each file's removal holds the write turn while it runs, and a few make a
// step of about a commit's time; one a step would make as many steps as notes.
constexpr std::size_t kKeysPerStep = 16;

std::uint64_t next_run_number() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Whether the connection holds collected blocks of the run, inside the caller's read.
Result<bool> any_collected(Connection& conn, std::uint64_t run) {
    auto found = fetch_optional(conn, "SELECT 1 FROM temp.kuv_removal_blocks WHERE run = ? LIMIT 1",
                                first_i64, static_cast<std::int64_t>(run));
    if (!found) return std::unexpected(found.error());
    return found->has_value();
}

// Whether the connection holds collected blocks of the run, else, when the round's notes have
// top-level blocks left, the next `count` of them with all below them, collected under the run's
// number in one short read (a sealed outline changes no more, so each read of a piece finds it
// as the last left it): false once none are left. The run's rows that another connection's steps
// took already are only passed over.
Result<bool> collected_or_collect(Connection& conn, std::string_view board, std::size_t count,
                                  std::uint64_t run) {
    auto read = ReadTransaction::begin(conn);
    if (!read) return std::unexpected(read.error());
    if (auto r = conn.exec(kCreateCollected); !r) return std::unexpected(r.error());
    auto held = any_collected(conn, run);
    if (!held || *held) return held;
    const auto number = static_cast<std::int64_t>(run);
    if (auto r = execute(conn, "DELETE FROM temp.kuv_removal_blocks WHERE run <= ?",
                         number - static_cast<std::int64_t>(kRunsKept));
        !r)
        return std::unexpected(r.error());
    const auto limit = static_cast<std::int64_t>(count);
    if (auto r = execute(conn,
                         "INSERT OR IGNORE INTO temp.kuv_removal_blocks (run, block_rowid, depth) "
                         "SELECT ?, rid, depth FROM (" KUV_BLOCK_TREES_FROM(KUV_ROUND_TOPS) ")",
                         number, board, limit, limit);
        !r)
        return std::unexpected(r.error());
    return any_collected(conn, run);
}

// One step over the run's collected blocks, deepest first, so that each takes only its own rows
// with it (its children are gone already), and before each the rows that name it. A block no
// longer in a note of the board (gone in another step, or its rowid reused after another removal
// took it) is left alone. Gives whether collected blocks are left.
Result<bool> remove_collected_step(Connection& conn, std::string_view board, std::int64_t pages,
                                   std::uint64_t run) {
    const auto number = static_cast<std::int64_t>(run);
    auto step = Step::begin(conn, pages);
    if (!step) return std::unexpected(step.error());
    for (;;) {
        // As many as the step could take if each changed one page; more are read when it did not.
        auto next = fetch_all(
            conn,
            "SELECT d.depth, d.block_rowid, (SELECT b.id FROM blocks b JOIN notes n ON n.id = "
            "b.note_id WHERE b.rowid = d.block_rowid AND n.board_id = ?) AS id FROM "
            "temp.kuv_removal_blocks d WHERE d.run = ? ORDER BY d.depth DESC, d.block_rowid DESC "
            "LIMIT ?",
            collected_from_row, board, number, pages);
        if (!next) return std::unexpected(next.error());
        if (next->empty()) {
            if (auto r = step->commit(); !r) return std::unexpected(r.error());
            return false;
        }
        for (const Collected& c : *next) {
            if (c.id) {
                for (std::string_view sql : kBlockRows)
                    for (;;) {
                        auto taken = step->take(sql, *c.id);
                        if (!taken) return std::unexpected(taken.error());
                        if (*taken == 0) break;
                        if (step->full()) {
                            if (auto r = step->commit(); !r) return std::unexpected(r.error());
                            return true;
                        }
                    }
                if (auto r = step->take("DELETE FROM blocks WHERE rowid = ?", c.rowid); !r)
                    return std::unexpected(r.error());
            }
            if (auto r = step->take("DELETE FROM temp.kuv_removal_blocks WHERE run = ? AND depth = "
                                    "? AND block_rowid = ?",
                                    number, c.depth, c.rowid);
                !r)
                return std::unexpected(r.error());
            if (step->full()) {
                if (auto r = step->commit(); !r) return std::unexpected(r.error());
                return true;
            }
        }
    }
}

bool same_notes(const std::vector<RemovalNote>& a, const std::vector<RemovalNote>& b) {
    return std::ranges::equal(a, b, {}, &RemovalNote::id, &RemovalNote::id);
}

// One step over the round's notes from `next` on, moving it past those taken; only notes of the
// board with no block left go: a note whose outline was not collected (another worker's round)
// keeps its row until a round of its own. Gives how many rows went.
Result<std::int64_t> remove_notes_step(Connection& conn, std::string_view board,
                                       const std::vector<RemovalNote>& notes, std::size_t& next,
                                       std::int64_t pages) {
    auto step = Step::begin(conn, pages);
    if (!step) return std::unexpected(step.error());
    std::int64_t gone = 0;
    while (next < notes.size()) {
        const RemovalNote& n = notes[next++];
        auto taken = step->take(
            "DELETE FROM notes WHERE id = ? AND board_id = ? AND NOT EXISTS (SELECT 1 FROM blocks "
            "WHERE note_id = ?)",
            n.id, board, n.id);
        if (!taken) return std::unexpected(taken.error());
        gone += *taken;
        if (step->full()) break;
    }
    if (auto r = step->commit(); !r) return std::unexpected(r.error());
    return gone;
}

}  // namespace

Result<void> seal_board(Connection& conn, std::string_view board_id) {
    static constexpr std::string_view kSeal[] = {
        "UPDATE boards SET identity_id = " KUV_REMOVAL_OWNER " WHERE id = ?",
        "DELETE FROM board_shares WHERE board_id = ?",
        "DELETE FROM note_shares WHERE note_id IN (SELECT id FROM notes WHERE board_id = ?)",
    };
    for (auto sql : kSeal)
        if (auto r = execute(conn, sql, board_id); !r) return std::unexpected(r.error());
    return {};
}

Result<std::string> seal_note(Connection& conn, std::string_view note_id) {
    // The nil UUID is `kRemovalOwner`.
    Board holder{Uuid::new_v4(), Uuid{}, "", 0, platform::now_utc()};
    if (auto r = insert_board(conn, holder); !r) return std::unexpected(r.error());
    if (auto r = execute(conn, "UPDATE notes SET board_id = ? WHERE id = ?", holder.id, note_id);
        !r)
        return std::unexpected(r.error());
    if (auto r = seal_board(conn, holder.id.to_string()); !r) return std::unexpected(r.error());
    return holder.id.to_string();
}

Result<std::vector<std::string>> seal_identity_boards(Connection& conn,
                                                      std::string_view identity_id) {
    auto boards =
        fetch_all(conn, "SELECT id FROM boards WHERE identity_id = ?", first_text, identity_id);
    if (!boards) return std::unexpected(boards.error());
    for (const std::string& b : *boards) {
        if (auto r = seal_board(conn, b); !r) return std::unexpected(r.error());
        // A board key outlives its board's deletion, but not its owner's.
        if (auto r = execute(conn, "DELETE FROM board_keys WHERE board_id = ?", b); !r)
            return std::unexpected(r.error());
    }
    return boards;
}

Result<std::vector<std::string>> fetch_removals(Connection& conn) {
    return fetch_all(conn, "SELECT id FROM boards WHERE identity_id = " KUV_REMOVAL_OWNER,
                     first_text);
}

RemovalRun::RemovalRun(std::string board_id, RemovalSteps steps)
    : board_(std::move(board_id)),
      batch_(std::max<std::size_t>(steps.notes, 1)),
      pages_(std::max<std::int64_t>(steps.pages, 1)),
      number_(next_run_number()) {}

Result<void> RemovalRun::read_round(Connection& conn) {
    auto notes = round_notes(conn, board_, batch_);
    if (!notes) return std::unexpected(notes.error());
    if (notes->empty()) {
        phase_ = Phase::Board;
        return {};
    }
    // The same notes again after a round that removed none: they would come back for ever.
    if (same_notes(*notes, kept_))
        return std::unexpected(StorageError::database(
            "removal made no progress: a note keeps blocks that no walk from its top-level "
            "blocks reaches"));
    notes_ = std::move(*notes);
    phase_ = Phase::Blocks;
    return {};
}

Result<bool> RemovalRun::step(Connection& conn, const RemoveBlobs& remove_blobs) {
    wrote_ = false;
    for (;;) {
        switch (phase_) {
            case Phase::Round:
                if (auto r = read_round(conn); !r) return std::unexpected(r.error());
                break;
            case Phase::Blocks: {
                detail::RemovalCache cache(conn);
                auto held = collected_or_collect(conn, board_, batch_, number_);
                if (!held) return std::unexpected(held.error());
                if (!*held) {
                    // Every outline of the round is gone: its blob files go next, each key once.
                    keys_.clear();
                    for (const auto& n : notes_) keys_.push_back(n.blob_key);
                    std::ranges::sort(keys_);
                    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
                    next_ = 0;
                    phase_ = Phase::Blobs;
                    break;
                }
                if (auto r = remove_collected_step(conn, board_, pages_, number_); !r)
                    return std::unexpected(r.error());
                wrote_ = true;
                return false;
            }
            case Phase::Blobs:
                if (next_ < keys_.size()) {
                    const auto keys = std::span<const std::string>(keys_).subspan(
                        next_, std::min(kKeysPerStep, keys_.size() - next_));
                    if (auto r = remove_blobs(conn, keys); !r) return std::unexpected(r.error());
                    next_ += keys.size();
                    return false;
                }
                next_ = 0;
                gone_ = 0;
                phase_ = Phase::Notes;
                break;
            case Phase::Notes:
                if (next_ < notes_.size()) {
                    detail::RemovalCache cache(conn);
                    std::size_t next = next_;  // the place moves only once the step commits
                    auto taken = remove_notes_step(conn, board_, notes_, next, pages_);
                    if (!taken) return std::unexpected(taken.error());
                    next_ = next;
                    gone_ += *taken;
                    wrote_ = true;
                    return false;
                }
                kept_ = gone_ == 0 ? std::move(notes_) : std::vector<RemovalNote>{};
                notes_.clear();
                phase_ = Phase::Round;
                break;
            case Phase::Board: {
                // Only a sealed board without notes: one that has notes again (a row written
                // beside the seal) goes round once more.
                auto gone =
                    execute(conn,
                            "DELETE FROM boards WHERE id = ? AND identity_id = " KUV_REMOVAL_OWNER
                            " AND NOT EXISTS (SELECT 1 FROM notes WHERE board_id = ?)",
                            board_, board_);
                if (!gone) return std::unexpected(gone.error());
                wrote_ = true;
                if (*gone == 0) {
                    auto notes = fetch_optional(
                        conn, "SELECT 1 FROM notes WHERE board_id = ? LIMIT 1", first_i64, board_);
                    if (!notes) return std::unexpected(notes.error());
                    if (*notes) {
                        phase_ = Phase::Round;
                        return false;
                    }
                }
                phase_ = Phase::Done;
                return true;
            }
            case Phase::Done:
                return true;
        }
    }
}

Result<void> finish_removal(Connection& conn, std::string_view board_id, RemovalSteps steps,
                            const RemoveBlobs& remove_blobs) {
    RemovalRun run(std::string(board_id), steps);
    for (;;) {
        auto done = run.step(conn, remove_blobs);
        if (!done) return std::unexpected(done.error());
        if (*done) return {};
    }
}

namespace {

// A copy of the sealed note's row under a fresh id on its board, which the removal takes as it
// would the note (its blob key included); its id.
Result<Uuid> insert_stand_in(Connection& conn, const Note& sealed) {
    Note stand_in = sealed;
    stand_in.id = Uuid::new_v4();
    if (auto r = insert_note(conn, stand_in); !r) return std::unexpected(r.error());
    return stand_in.id;
}

// Blocks moved by one statement: a few pages of the table and its indexes, so that a step stays
// near its bound.
constexpr std::int64_t kBlocksMoved = 32;

}  // namespace

Result<std::optional<Uuid>> move_sealed_note_blocks(Connection& conn, const Uuid& note_id,
                                                    std::int64_t pages) {
    auto sealed = fetch_sealed_note(conn, note_id);
    if (!sealed) return std::unexpected(sealed.error());
    if (!*sealed) return std::nullopt;
    auto has_blocks =
        fetch_optional(conn, "SELECT 1 FROM blocks WHERE note_id = ? LIMIT 1", first_i64, note_id);
    if (!has_blocks) return std::unexpected(has_blocks.error());
    if (!*has_blocks) return std::nullopt;
    Uuid stand_in;
    {
        auto tx = Transaction::begin(conn, /*immediate=*/true);
        if (!tx) return std::unexpected(tx.error());
        auto still = fetch_sealed_note(conn, note_id);
        if (!still) return std::unexpected(still.error());
        if (!*still) return std::nullopt;  // taken meanwhile
        auto made = insert_stand_in(conn, **still);
        if (!made) return std::unexpected(made.error());
        stand_in = *made;
        if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    }
    for (bool left = true; left;) {
        auto step = Step::begin(conn, std::max<std::int64_t>(pages, 1));
        if (!step) return std::unexpected(step.error());
        for (;;) {
            auto moved = step->take(
                "UPDATE blocks SET note_id = ? WHERE rowid IN (SELECT rowid FROM blocks WHERE "
                "note_id = ? LIMIT ?)",
                stand_in, note_id, kBlocksMoved);
            if (!moved) return std::unexpected(moved.error());
            left = *moved > 0;
            if (!left || step->full()) break;
        }
        if (auto r = step->commit(); !r) return std::unexpected(r.error());
    }
    return stand_in;
}

Result<bool> free_sealed_note_id(Connection& conn, const Uuid& note_id,
                                 const std::optional<Uuid>& stand_in) {
    auto sealed = fetch_sealed_note(conn, note_id);
    if (!sealed) return std::unexpected(sealed.error());
    if (!*sealed) return false;
    // The move's stand-in while the removal has not taken it, on the sealed note's board.
    std::optional<Uuid> target;
    if (stand_in) {
        auto there = fetch_optional(conn, "SELECT 1 FROM notes WHERE id = ? AND board_id = ?",
                                    first_i64, *stand_in, (*sealed)->board_id);
        if (!there) return std::unexpected(there.error());
        if (*there) target = *stand_in;
    }
    if (!target) {
        auto made = insert_stand_in(conn, **sealed);
        if (!made) return std::unexpected(made.error());
        target = *made;
    }
    if (auto r = execute(conn, "UPDATE blocks SET note_id = ? WHERE note_id = ?", *target, note_id);
        !r)
        return std::unexpected(r.error());
    if (auto r = execute(conn, "DELETE FROM notes WHERE id = ?", note_id); !r)
        return std::unexpected(r.error());
    return true;
}

Result<bool> note_is_live(Connection& conn, const Uuid& note_id) {
    auto found = fetch_optional(
        conn, "SELECT 1 FROM notes WHERE id = ? AND " KUV_BOARD_NOT_SEALED("notes.board_id"),
        first_i64, note_id);
    if (!found) return std::unexpected(found.error());
    return found->has_value();
}

}  // namespace kuv::storage
