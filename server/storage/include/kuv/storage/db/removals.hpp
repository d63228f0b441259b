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
//      notes, whose blob files go before their rows (a sealed note is read by nobody; what its
//      deletion freed, its id and its key, a new note may take at once, below, and a file goes
//      only while no note that is not being removed names it), then the board itself. A step
//      always takes one statement's rows, whatever they change, so a row larger than a step
//      still goes.
//
// The seal is the record of the removal: a board whose owner is `kRemovalOwner` is one still to
// be finished, after a crash or restart too (`fetch_removals`). A build that does not know this
// sees a board of no identity, which nothing it serves reaches. Every step is idempotent, so two
// workers on one removal only repeat each other's work. Functions take a `Connection&`; the steps
// that need a transaction begin their own, except the seals, which run in the caller's.
#include <cstdint>
#include <functional>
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

// Called with each group of notes whose blocks are gone, before their rows are deleted: where
// their blob files go (each only while no note that is not being removed names its key).
using BeforeNoteRows = std::function<void(const std::vector<RemovalNote>&)>;

// How a removal is cut (the limits `removal_batch` and `removal_step_pages`): it takes `notes`
// notes at a time and reads their outlines `notes` top-level blocks at a time, each with all
// below it; a step commits once it has changed `pages` pages of the file. Both at least 1.
struct RemovalSteps {
    std::size_t notes = 100;
    std::int64_t pages = 64;
};

// Finishes the removal of a sealed board (step 2 above); run outside any transaction. A failing
// step ends it with the error, and what is left stays sealed for a later run; so does a round
// that removes nothing (a block that no walk from a top-level block reaches keeps its note).
Result<void> finish_removal(Connection& conn, std::string_view board_id, RemovalSteps steps,
                            const BeforeNoteRows& before_note_rows);

// Whether the note exists and is not being removed.
Result<bool> note_is_live(Connection& conn, const Uuid& note_id);

// A new note that takes the id of a note being removed (a client-chosen id; the deletion freed
// it): what the sealed note holds moves to a stand-in, a copy of its row under a fresh id on its
// sealed board, which the removal takes as it would have taken the note, blob key included.
//
// Moves the blocks of the sealed note `note_id` to a new stand-in in steps of about `pages` pages,
// each a write transaction of its own, so that a large outline holds the write lock no longer
// than a removal's step; run outside any transaction, before the create's own. Nothing for a
// note that is not sealed.
Result<void> move_sealed_note_blocks(Connection& conn, const Uuid& note_id, std::int64_t pages);
// In the caller's transaction: when `note_id` is a sealed note's, what is left of its blocks
// (none after `move_sealed_note_blocks`) moves to a new stand-in and its row goes, so that the id
// is free; gives whether it was.
Result<bool> free_sealed_note_id(Connection& conn, const Uuid& note_id);

}  // namespace kuv::storage
