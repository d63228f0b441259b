#pragma once
// Removals in steps: a board, a note or an identity's boards deleted without holding the write
// lock for the whole of it. Under the rollback journal a transaction that deletes many rows
// spills its cache and holds the file's EXCLUSIVE lock until it commits, and every reader waits;
// so a deletion is two parts:
//
//   1. the seal, one short step in the deleting operation's transaction: the board takes the
//      removal owner (`kRemovalOwner`, which no identity is), and the rows that grant anyone
//      else access go (its board shares, the note shares of its notes; its board keys stay, as
//      they do after a board's deletion, and read nothing once the board is not found). From its
//      commit on, no rule of access reaches the board or anything in it, and the lookups by id
//      (`fetch_board`, `fetch_note`, `fetch_notes`, `fetch_block`) find none of it: the deletion
//      is final for every reader at once. The block permissions of its blocks go with their
//      blocks in the steps: they are read only for a block or note found first, and walking
//      every block of a large board would hold the write lock for as long as the seal is meant
//      not to. A note deleted alone is first moved to a board of its own that is sealed the
//      same way.
//   2. the rest, in steps that each change at most about `RemovalSteps::pages` pages of the file
//      in a write transaction of their own: under the rollback journal a commit keeps every
//      reader out while it syncs its pages, so a step's commit is little longer than an
//      ordinary write's, and a large removal makes few of them.
//      First the blocks of the board's notes, deepest first, each after the rows that name it
//      (versions, comments, links, permissions; one row a statement, so a block with thousands
//      of versions takes as many steps as they need; its embedding goes with it), then the
//      notes, whose blob files go before their rows, a key a step (a sealed note is read by
//      nobody; what its deletion freed, its id and its key, a new note may take at once, below,
//      and a file goes only while no note that is not being removed names it), then the board
//      itself; `RemovalSteps::notes` notes at a time, round after round. A step
//      always takes one statement's rows, whatever they change, so a row larger than a step
//      still goes.
//
// The seal is the record of the removal: a board whose owner is `kRemovalOwner` is one still to
// be finished, after a crash or restart too (`fetch_removals`). A build that does not know this
// sees a board of no identity, which nothing it serves reaches. Every step is idempotent, so two
// workers on one removal only repeat each other's work. Functions take a `Connection&`; the steps
// that need a transaction begin their own, except the seals, which run in the caller's.
//
// The rest is done by a `RemovalRun`, one step per call, so that whoever runs it holds a
// connection and the write turn for one step only, and may run each step on another connection
// than the last. The run keeps its place (the round of notes, the phase, how far it got); the
// blocks it collected live in the connection's temporary table under the run's number, so that
// the runs of many boards taking turns on a few connections each find their own there, and a
// step on a connection that holds none of the run's collects again (a read).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/pool.hpp"

namespace kuv::storage {

// The nil UUID: every identity id is a random (version 4) UUID, so none is this one.
inline constexpr std::string_view kRemovalOwner = "00000000-0000-0000-0000-000000000000";

// Seals the board (step 1 above), whoever owns it.
Result<void> seal_board(Connection& conn, std::string_view board_id);

// Moves the note to a new board of the removal owner and seals that one; gives its id.
Result<std::string> seal_note(Connection& conn, std::string_view note_id);

// Seals every board of the identity and deletes their board keys; gives their ids.
Result<std::vector<std::string>> seal_identity_boards(Connection& conn,
                                                      std::string_view identity_id);

// The sealed boards whose removal is not finished.
Result<std::vector<std::string>> fetch_removals(Connection& conn);

// Ids as stored text: a row whose id is no UUID goes like any other.
struct RemovalNote {
    std::string id;
    std::string blob_key;
};

// Where the blob files go of the notes of a round whose blocks are gone, before their rows are
// deleted, a few keys at a time: it removes each file only while no note that is not being
// removed names its key, in one write transaction. An error is the step's (the files are kept,
// and the step is tried again).
using RemoveBlobs = std::function<Result<void>(Connection&, std::span<const std::string> keys)>;

// How a removal is cut (the limits `removal_batch` and `removal_step_pages`): it takes `notes`
// notes at a time and reads their outlines `notes` top-level blocks at a time, each with all
// below it; a step commits once it has changed `pages` pages of the file. Both at least 1.
struct RemovalSteps {
    std::size_t notes = 100;
    std::int64_t pages = 64;
};

// The removal of one sealed board (step 2 above), a step at a time: first the blocks of a round
// of notes, then their blob files a key a step, then their rows, round after round, then the
// board's row. Not thread-safe: one caller steps a run at a time, each step on any connection.
class RemovalRun {
  public:
    RemovalRun(std::string board_id, RemovalSteps steps);

    // One step, outside any transaction: the reads it needs, then at most one write transaction
    // (one of `pages`, a few blob keys through `remove_blobs`, or the board's row). True once
    // nothing of the board is left. A failing step keeps the run's place, and the next call
    // tries it again; a round that removes nothing fails every call (a block that no walk from a
    // top-level block reaches keeps its note), and what is left stays sealed.
    Result<bool> step(Connection& conn, const RemoveBlobs& remove_blobs);
    const std::string& board() const { return board_; }
    // Whether the last step changed rows of the file, whose commit then syncs them (one of blob
    // files changes none).
    bool wrote() const { return wrote_; }

  private:
    enum class Phase { Round, Blocks, Blobs, Notes, Board, Done };
    Result<void> read_round(Connection& conn);
    // Whether the connection holds collected blocks of this run, collecting the next top-level
    // blocks of the round when it does not: false once none are left.
    Result<bool> collected(Connection& conn);

    std::string board_;
    std::size_t batch_;
    std::int64_t pages_;
    std::uint64_t number_;  // of its rows in the connections' temporary tables
    Phase phase_ = Phase::Round;
    std::vector<RemovalNote> notes_;  // of the round
    std::vector<RemovalNote> kept_;   // the last round, when it removed none of its notes
    std::vector<std::string> keys_;   // of the round's notes, each once
    std::size_t next_ = 0;            // of `keys_` or `notes_`
    std::int64_t gone_ = 0;           // notes of the round removed
    bool wrote_ = false;
};

// Every step of the removal, back to back on one connection (a server without a blocking pool);
// the first failing step ends it with the error.
Result<void> finish_removal(Connection& conn, std::string_view board_id, RemovalSteps steps,
                            const RemoveBlobs& remove_blobs);

// Whether the note exists and is not being removed.
Result<bool> note_is_live(Connection& conn, const Uuid& note_id);

// A new note that takes the id of a note being removed (a client-chosen id; the deletion freed
// it): what the sealed note holds moves to a stand-in, a copy of its row under a fresh id on its
// sealed board, which the removal takes as it would have taken the note, blob key included.
//
// Before the create's transaction, outside any: makes the stand-in and moves the sealed note's
// blocks to it in steps of about `pages` pages, each a write transaction of its own, so that a
// large outline holds the write lock no longer than a removal's step. Gives the stand-in's id;
// none for a note that is not sealed, or one without blocks.
Result<std::optional<Uuid>> move_sealed_note_blocks(Connection& conn, const Uuid& note_id,
                                                    std::int64_t pages);
// In the create's transaction: when `note_id` is a sealed note's, the blocks the move did not
// take (none, unless the move failed part-way or another create moved in between) go in one
// statement to the stand-in `stand_in` when it is still there, else to a new one (a sealed note
// without blocks gets one too, which carries its blob key), and the note's row goes, so that the
// id is free; gives whether it was sealed.
Result<bool> free_sealed_note_id(Connection& conn, const Uuid& note_id,
                                 const std::optional<Uuid>& stand_in);

}  // namespace kuv::storage
