#include "kuv/storage/db/removals.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "kuv/platform/limits.hpp"
#include "kuv/storage/write_gate.hpp"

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

// The next `count` top-level blocks of the round's notes with all below them, collected on this
// connection in one short read (a sealed outline changes no more, so each read of a piece
// finds it as the last left it). Gives whether any was found.
Result<bool> collect_tops(Connection& conn, std::string_view board, std::size_t count) {
    auto read = ReadTransaction::begin(conn);
    if (!read) return std::unexpected(read.error());
    const auto limit = static_cast<std::int64_t>(count);
    if (auto r = detail::collect_blocks(conn, KUV_BLOCK_TREES_FROM(KUV_ROUND_TOPS),
                                        [&](Statement& st) { st.bind_all(board, limit, limit); });
        !r)
        return std::unexpected(r.error());
    auto found = fetch_optional(conn, "SELECT 1 FROM temp.kuv_doomed_blocks LIMIT 1", first_i64);
    if (!found) return std::unexpected(found.error());
    return found->has_value();
}

// One step over the collected blocks, deepest first, so that each takes only its own rows with
// it (its children are gone already), and before each the rows that name it. A block no longer
// in a note of the board (its rowid reused after another removal took it) is left alone. Gives
// whether collected blocks are left.
Result<bool> remove_collected_step(Connection& conn, std::string_view board, std::int64_t pages) {
    auto step = Step::begin(conn, pages);
    if (!step) return std::unexpected(step.error());
    for (;;) {
        // As many as the step could take if each changed one page; more are read when it did not.
        auto next = fetch_all(
            conn,
            "SELECT d.depth, d.block_rowid, (SELECT b.id FROM blocks b JOIN notes n ON n.id = "
            "b.note_id WHERE b.rowid = d.block_rowid AND n.board_id = ?) AS id FROM "
            "temp.kuv_doomed_blocks d ORDER BY d.depth DESC, d.block_rowid DESC LIMIT ?",
            collected_from_row, board, pages);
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
            if (auto r = step->take("DELETE FROM temp.kuv_doomed_blocks WHERE depth = ? AND "
                                    "block_rowid = ?",
                                    c.depth, c.rowid);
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

namespace {

// Runs a removal's steps, resting between them for twice a step's time while others have met
// its commits within the last removal_yield_ms (a read or writer waited at the gate meanwhile),
// so that their reads mostly find no commit in progress; met by no one, it rests not at all.
class StepYield {
  public:
    explicit StepYield(const WriteGate* gate) : gate_(gate), seen_(gate ? gate->waits() : 0) {}

    template <class Step>
    auto step(Step&& run) {
        using Clock = std::chrono::steady_clock;
        const auto started = Clock::now();
        auto result = run();
        if (!gate_) return result;
        const auto now = Clock::now();
        if (const auto waits = gate_->waits(); waits != seen_) {
            seen_ = waits;
            met_ = now;
        }
        if (met_ && now - *met_ < kYield)
            std::this_thread::sleep_for(std::min<Clock::duration>(2 * (now - started), kYield));
        return result;
    }

  private:
    static constexpr std::chrono::milliseconds kYield{platform::kDefaultLimits.removal_yield_ms};
    const WriteGate* gate_;
    std::uint64_t seen_;
    std::optional<std::chrono::steady_clock::time_point> met_;
};

}  // namespace

Result<void> finish_removal(Connection& conn, std::string_view board_id, RemovalSteps steps,
                            const BeforeNoteRows& before_note_rows) {
    const std::size_t batch = std::max<std::size_t>(steps.notes, 1);
    const std::int64_t pages = std::max<std::int64_t>(steps.pages, 1);
    detail::RemovalCache cache(conn);
    StepYield yield(conn.gate());
    std::vector<RemovalNote> kept;  // the last round, when it removed none of its notes
    for (;;) {
        auto notes = round_notes(conn, board_id, batch);
        if (!notes) return std::unexpected(notes.error());
        if (notes->empty()) break;
        // The same notes again after a round that removed none: they would come back for ever.
        if (same_notes(*notes, kept))
            return std::unexpected(StorageError::database(
                "removal made no progress: a note keeps blocks that no walk from its top-level "
                "blocks reaches"));
        for (;;) {
            auto found = collect_tops(conn, board_id, batch);
            if (!found) return std::unexpected(found.error());
            if (!*found) break;
            for (;;) {
                auto left =
                    yield.step([&] { return remove_collected_step(conn, board_id, pages); });
                if (!left) return std::unexpected(left.error());
                if (!*left) break;
            }
        }
        before_note_rows(*notes);
        std::int64_t gone = 0;
        for (std::size_t next = 0; next < notes->size();) {
            auto taken =
                yield.step([&] { return remove_notes_step(conn, board_id, *notes, next, pages); });
            if (!taken) return std::unexpected(taken.error());
            gone += *taken;
        }
        kept = gone == 0 ? std::move(*notes) : std::vector<RemovalNote>{};
    }
    // Only a sealed board without notes: a round that left one (another worker's) is repeated by
    // the next run.
    if (auto r = execute(conn,
                         "DELETE FROM boards WHERE id = ? AND identity_id = " KUV_REMOVAL_OWNER
                         " AND NOT EXISTS (SELECT 1 FROM notes WHERE board_id = ?)",
                         board_id, board_id);
        !r)
        return std::unexpected(r.error());
    return {};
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

Result<void> move_sealed_note_blocks(Connection& conn, const Uuid& note_id, std::int64_t pages) {
    auto sealed = fetch_sealed_note(conn, note_id);
    if (!sealed) return std::unexpected(sealed.error());
    if (!*sealed) return {};
    auto has_blocks =
        fetch_optional(conn, "SELECT 1 FROM blocks WHERE note_id = ? LIMIT 1", first_i64, note_id);
    if (!has_blocks) return std::unexpected(has_blocks.error());
    if (!*has_blocks) return {};
    Uuid stand_in;
    {
        auto tx = Transaction::begin(conn, /*immediate=*/true);
        if (!tx) return std::unexpected(tx.error());
        auto still = fetch_sealed_note(conn, note_id);
        if (!still) return std::unexpected(still.error());
        if (!*still) return {};  // taken meanwhile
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
    return {};
}

Result<bool> free_sealed_note_id(Connection& conn, const Uuid& note_id) {
    auto sealed = fetch_sealed_note(conn, note_id);
    if (!sealed) return std::unexpected(sealed.error());
    if (!*sealed) return false;
    auto stand_in = insert_stand_in(conn, **sealed);
    if (!stand_in) return std::unexpected(stand_in.error());
    if (auto r =
            execute(conn, "UPDATE blocks SET note_id = ? WHERE note_id = ?", *stand_in, note_id);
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
