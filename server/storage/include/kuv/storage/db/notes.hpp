#pragma once
// The notes table: the `Note` record, its row mapping and one function per statement.
//
// No access checks: a function that takes an id acts on that row whoever owns it, one that takes
// an identity id keeps to notes on boards of that identity. Every function takes a `Connection&`
// (`Pool::run` borrows one for a single call), so that a caller can run several of them inside one
// `Transaction` (for example several field updates of one note, or a reorder checked in full before
// any position is written). Updates stamp `updated_at` themselves.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/db/block_sizes.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::storage {

enum class NoteType { Text, Voice, Image };

// "text", "voice", "image": the stored word and the word in API records.
std::string_view note_type_word(NoteType type);
// Reading a stored word never fails: only "voice" and "image" exactly give those; anything else
// (a capitalised word, an unknown one) is a text note.
NoteType note_type_from_stored(std::string_view word);
// A word sent by a client must be one of the three exactly; otherwise the reason
// "unknown note_type: <word>".
std::expected<NoteType, std::string> parse_note_type(std::string_view word);

struct Note {
    Uuid id;
    NoteType note_type = NoteType::Text;
    Bytes content;  // the client's plain-text first-line preview (the API's `snippet`)
    std::optional<Bytes> thumbnail;
    std::optional<std::int32_t> duration_ms;
    std::string color;
    Uuid board_id;
    std::int32_t position = 0;
    std::string blob_key;
    std::int64_t size = 0;
    Timestamp created_at;
    Timestamp updated_at;
    std::optional<Bytes> title;  // client-encrypted, opaque here
    bool is_journal = false;
    std::optional<std::string> journal_date;  // "YYYY-MM-DD"
    std::int32_t schema_version = 0;          // 0 legacy single blob, 1 block-structured
};

// Strict on the columns of migration 1; `title`, `is_journal`, `journal_date` and
// `schema_version` (migration 8) read leniently and fall back to their defaults.
Result<Note> note_from_row(const Row& row);

Result<void> insert_note(Connection& conn, const Note& note);

// None for a note being removed (removals.hpp), as for one that is gone.
Result<std::optional<Note>> fetch_note(Connection& conn, const Uuid& id);

// The rows of `ids` in their order, null where a note is gone or being removed; `kNotesPerRead` ids
// take one statement (a longer list takes one per part).
inline constexpr std::size_t kNotesPerRead = 256;
Result<std::vector<std::optional<Note>>> fetch_notes(Connection& conn, std::span<const Uuid> ids);

// A note's place in its board's list order as a read saw it (its position, then the order it was
// written in): where a later read of the board finds it again while it has not moved. A place
// only says where to look; it never names a note, which may have moved or gone since and another
// note taken its place.
struct NotePlace {
    std::int32_t position = 0;
    std::int64_t written = 0;
};

// A note listed without its row: its id, the bytes of its content and other members of variable
// size (its row's, less what every row takes), and its place.
struct ListedNote {
    Uuid id;
    std::int64_t bytes = 0;
    NotePlace place;
};
// The bytes a listing gives for a note, from its row.
std::size_t listed_bytes(const Note& note);

// The rows of `ids`, notes of `board_id` listed in that order from place `from` on, up to (not
// including) place `to` when given, as `fetch_notes` gives them, but null too for a note on
// another board now: one read of the board in list order over that stretch, each row matched to
// the ids by its id, the notes not found there (moved since) looked up by id. For an unchanged
// board, the rows a listing of the board would give.
Result<std::vector<std::optional<Note>>> fetch_board_notes_at(Connection& conn,
                                                              const Uuid& board_id,
                                                              std::span<const Uuid> ids,
                                                              const NotePlace& from,
                                                              const std::optional<NotePlace>& to);

// The board's notes in ascending position, equal positions in the order they were written,
// each handed to `each` as it is read: a caller keeps them in a form of its own without holding
// every `Note` at once. Inside a `ReadTransaction` they are one view of the board.
Result<void> for_each_board_note(Connection& conn, const Uuid& board_id,
                                 const std::function<void(Note&&)>& each);

// The board's notes' ids and bytes alone, in the order of `for_each_board_note`: a listing that
// reads the rows again later keeps no more.
Result<void> list_board_notes(Connection& conn, const Uuid& board_id, const ListedSink& add);
// How many notes the board holds.
Result<std::int64_t> count_board_notes(Connection& conn, const Uuid& board_id);

// The board's notes in the same order, in one statement's view as long as `row` takes them (it
// returns true once it has, and may move from the note), then, from the first note it does not
// take on, listed alone (ListedNote): a listing keeps the rows of the notes it makes first and
// only the ids of the rest, reading the rows it keeps once. Inside a `ReadTransaction` rows and
// ids are one view of the board.
Result<void> for_each_board_note_then_id(Connection& conn, const Uuid& board_id,
                                         const std::function<bool(Note&)>& row,
                                         const std::function<void(const ListedNote&)>& id);

// `for_each_board_note` collected.
Result<std::vector<Note>> fetch_board_notes(Connection& conn, const Uuid& board_id);

// Removes the note's blocks, however deep their outline (blocks.hpp), then the note, whose
// shares the schema's cascade takes, in one transaction (the caller's, or one of its own). The
// blob is not touched.
Result<void> remove_note(Connection& conn, const Uuid& id);

// The notes, other than `except`, whose blob key cannot share the blob directory with `key`: it
// names the same file, a directory above that file or a file below it ("a" and "a/b" clash,
// "a" and "ab" do not). "\" separates segments as "/" does, as in the blob store. Index lookups
// once `ensure_startup_schema` has run, a pass over the table before. Notes being removed
// (db/removals.hpp) are not counted: what their deletion freed is free.
Result<std::int64_t> count_blob_key_clashes(Connection& conn, std::string_view key,
                                            const std::optional<Uuid>& except = std::nullopt);
// The keys of the notes being removed that clash so with `key`.
Result<std::vector<std::string>> fetch_sealed_blob_key_clashes(Connection& conn,
                                                               std::string_view key);
// What tells a note from another under the same id and key, of the note `fetch_note` finds: none
// when it finds none. A read of the note's row alone, for a request that checks the note again.
struct NoteKey {
    Timestamp created_at;
    std::string blob_key;
};
Result<std::optional<NoteKey>> fetch_note_key(Connection& conn, const Uuid& id);
// The note when it is being removed (on a sealed board), which `fetch_note` never finds.
Result<std::optional<Note>> fetch_sealed_note(Connection& conn, const Uuid& id);

Result<void> update_note_position(Connection& conn, std::int32_t position, const Uuid& id);

Result<void> update_note_color(Connection& conn, std::string_view color, const Uuid& id);

Result<void> update_note_content(Connection& conn, platform::ByteView content, const Uuid& id);

// An absent title clears it (NULL).
Result<void> update_note_title(Connection& conn, const std::optional<Bytes>& title, const Uuid& id);

// Text notes at schema version 0 on the identity's boards; a stored id that is not a UUID is
// skipped. No defined order.
Result<std::vector<Uuid>> fetch_legacy_text_note_ids(Connection& conn, const Uuid& identity_id);

Result<void> update_note_schema_version(Connection& conn, std::int32_t schema_version,
                                        const Uuid& id);

// Any note of the identity whose `journal_date` is `date`, journal flag or not.
Result<std::optional<Note>> find_journal_note(Connection& conn, const Uuid& identity_id,
                                              std::string_view date);

// Journal notes created at or after `since` (compared as stored text), newest journal date first.
Result<std::vector<Note>> fetch_journal_notes(Connection& conn, const Uuid& identity_id,
                                              Timestamp since);

}  // namespace kuv::storage
