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
#include "kuv/storage/query.hpp"
#include "removal_owner.hpp"

namespace kuv::storage {
namespace {

Result<RemovalNote> removal_note_from_row(const Row& row) {
    RowReader r(row);
    RemovalNote n{r.text("id"), r.text("blob_key")};
    return r.finish(std::move(n));
}

struct Collected {
    std::int64_t depth = 0;
    std::int64_t rowid = 0;
};

Result<Collected> collected_from_row(const Row& row) {
    RowReader r(row);
    Collected c{r.i64("depth"), r.i64("block_rowid")};
    return r.finish(std::move(c));
}

// The notes a round of the removal takes, in the order of the board's index.
#define KUV_ROUND_NOTES "SELECT id FROM notes WHERE board_id = ? ORDER BY rowid LIMIT ?"

// The first `count` notes of the board, and their blocks collected on this connection; in one
// read, so that both name the same notes.
Result<std::vector<RemovalNote>> collect_round(Connection& conn, std::string_view board,
                                               std::size_t count) {
    auto read = ReadTransaction::begin(conn);
    if (!read) return std::unexpected(read.error());
    const auto limit = static_cast<std::int64_t>(count);
    auto notes = fetch_all(conn,
                           "SELECT id, blob_key FROM notes WHERE board_id = ? ORDER BY rowid "
                           "LIMIT ?",
                           removal_note_from_row, board, limit);
    if (!notes) return std::unexpected(notes.error());
    if (notes->empty()) return notes;
    if (auto r = detail::collect_blocks(conn, KUV_BLOCK_TREES_OF_NOTES(KUV_ROUND_NOTES),
                                        [&](Statement& st) { st.bind_all(board, limit); });
        !r)
        return std::unexpected(r.error());
    return notes;
}

// At most `count` of the collected blocks, deepest first, so that each takes only its own rows
// with it (its children are gone already). A block no longer in a note of the board (its rowid
// reused after another removal took it) is left alone.
Result<std::size_t> remove_collected_step(Connection& conn, std::string_view board,
                                          std::size_t count) {
    auto tx = Transaction::begin(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    auto next = fetch_all(conn,
                          "SELECT depth, block_rowid FROM temp.kuv_doomed_blocks ORDER BY depth "
                          "DESC, block_rowid DESC LIMIT ?",
                          collected_from_row, static_cast<std::int64_t>(count));
    if (!next) return std::unexpected(next.error());
    for (const Collected& c : *next) {
        if (auto r = execute(conn,
                             "DELETE FROM blocks WHERE rowid = ? AND EXISTS (SELECT 1 FROM notes n "
                             "WHERE n.id = blocks.note_id AND n.board_id = ?)",
                             c.rowid, board);
            !r)
            return std::unexpected(r.error());
        if (auto r = execute(conn,
                             "DELETE FROM temp.kuv_doomed_blocks WHERE depth = ? AND "
                             "block_rowid = ?",
                             c.depth, c.rowid);
            !r)
            return std::unexpected(r.error());
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return next->size();
}

// Only notes of the board with no block left: a note whose outline was not collected (another
// worker's round) keeps its row until a round of its own.
Result<void> remove_round_notes(Connection& conn, std::string_view board,
                                const std::vector<RemovalNote>& notes) {
    auto tx = Transaction::begin(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    for (const RemovalNote& n : notes)
        if (auto r = execute(conn,
                             "DELETE FROM notes WHERE id = ? AND board_id = ? AND NOT EXISTS "
                             "(SELECT 1 FROM blocks WHERE note_id = ?)",
                             n.id, board, n.id);
            !r)
            return std::unexpected(r.error());
    return tx->commit();
}

}  // namespace

Result<void> seal_board(Connection& conn, std::string_view board_id) {
    static constexpr std::string_view kSeal[] = {
        "UPDATE boards SET identity_id = " KUV_REMOVAL_OWNER " WHERE id = ?",
        "DELETE FROM board_shares WHERE board_id = ?",
        "DELETE FROM note_shares WHERE note_id IN (SELECT id FROM notes WHERE board_id = ?)",
        "DELETE FROM block_permissions WHERE block_id IN (SELECT b.id FROM notes n JOIN blocks b "
        "ON b.note_id = n.id WHERE n.board_id = ?)",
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

Result<void> finish_removal(Connection& conn, std::string_view board_id, std::size_t batch,
                            const BeforeNoteRows& before_note_rows) {
    batch = std::max<std::size_t>(batch, 1);
    detail::RemovalCache cache(conn);
    StepYield yield(conn.gate());
    for (;;) {
        auto notes = collect_round(conn, board_id, batch);
        if (!notes) return std::unexpected(notes.error());
        if (notes->empty()) break;
        for (;;) {
            auto taken = yield.step([&] { return remove_collected_step(conn, board_id, batch); });
            if (!taken) return std::unexpected(taken.error());
            if (*taken == 0) break;
        }
        before_note_rows(*notes);
        if (auto r = remove_round_notes(conn, board_id, *notes); !r) return r;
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

Result<bool> note_is_live(Connection& conn, const Uuid& note_id) {
    auto found = fetch_optional(
        conn, "SELECT 1 FROM notes WHERE id = ? AND " KUV_BOARD_NOT_SEALED("notes.board_id"),
        first_i64, note_id);
    if (!found) return std::unexpected(found.error());
    return found->has_value();
}

}  // namespace kuv::storage
