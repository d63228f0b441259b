/*
 * Checks how notes are stored, read, listed, updated and removed on a migrated database. Notes go
 * in through insert_note or the fixture's helpers, values no client could write are planted with
 * set_column, and results are compared field by field with expect_same or as id lists with
 * note_ids. Columns are read in two ways: a malformed value either fails the read and names the
 * column, or falls back to a default. A missing row is an empty optional, not an error, so a
 * result is tested for both before its note is used.
 */
#include "kuv/storage/db/notes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kuv/storage/db/removals.hpp"
#include "kuv/storage/startup_schema.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::error_names;
using kuv::storage::testing::NoteRowsTest;

namespace {

class NotesDb : public NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        owner = add_identity("owner");
        // The board belongs to owner, so the identity has to exist first. Tests that need another
        // identity's rows add their own.
        board = add_board(owner);
    }
    // Rewrites one column of a note with an SQL literal, to plant what clients cannot write.
    void set_column(const Uuid& id, const std::string& column, const std::string& literal) {
        // A column name cannot be bound as a parameter, and writing the literal into the SQL lets
        // a case choose the stored type, such as X'01' for a blob; the id is still bound.
        ASSERT_TRUE(pool.run(execute,
                             "UPDATE notes SET " + column + " = " + literal + " WHERE id = ?", id));
    }
    // Returns a note, so it cannot use ASSERT. After a failed read it reports the failure and
    // gives a default Note, and the calling test goes on.
    Note read(const Uuid& id) {
        auto n = pool.run(fetch_note, id);
        EXPECT_TRUE(n && *n) << (n ? "no row" : n.error().display());
        return n && *n ? **n : Note{};
    }
    Uuid owner, board;
};

// One check per field makes a failure name the field that differs. A field added to Note has to be
// added here too, or the tests will not notice when it is lost.
void expect_same(const Note& a, const Note& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.note_type, b.note_type);
    EXPECT_EQ(a.content, b.content);
    EXPECT_EQ(a.thumbnail, b.thumbnail);
    EXPECT_EQ(a.duration_ms, b.duration_ms);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.board_id, b.board_id);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.blob_key, b.blob_key);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.created_at, b.created_at);
    EXPECT_EQ(a.updated_at, b.updated_at);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.is_journal, b.is_journal);
    EXPECT_EQ(a.journal_date, b.journal_date);
    EXPECT_EQ(a.schema_version, b.schema_version);
}

std::vector<Uuid> note_ids(const std::vector<Note>& notes) {
    std::vector<Uuid> out;
    for (const auto& n : notes) out.push_back(n.id);
    return out;
}

}  // namespace

// The two readers treat the same word differently: a stored word that is unknown becomes Text,
// while a client's word is refused unless it matches exactly. Case and a trailing space both
// count.
TEST(NoteTypeWords, StoredWordsReadLenientlyClientWordsStrictly) {
    struct Case {
        const char* word;
        NoteType stored;
        bool client_ok;
    } cases[] = {
        {"text", NoteType::Text, true},   {"voice", NoteType::Voice, true},
        {"image", NoteType::Image, true}, {"Voice", NoteType::Text, false},
        {"IMAGE", NoteType::Text, false}, {"sketch", NoteType::Text, false},
        {"", NoteType::Text, false},      {"voice ", NoteType::Text, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(note_type_from_stored(c.word), c.stored) << c.word;
        auto parsed = parse_note_type(c.word);
        EXPECT_EQ(parsed.has_value(), c.client_ok) << c.word;
        if (parsed) {
            EXPECT_EQ(note_type_word(*parsed), c.word);
        } else {
            // The refused word is repeated in the message as it was given, even when it is empty.
            EXPECT_EQ(parsed.error(), std::string("unknown note_type: ") + c.word);
        }
    }
}

TEST_F(NotesDb, InsertedNoteReadsBackWholeWithAndWithoutOptionals) {
    // make_note gives a size of 5'000'000'000, which does not fit 32 bits, and times with
    // milliseconds and microseconds, so narrowing or rounding on the way through the table would
    // show.
    Note full = make_note(board, 7);
    Note bare = make_note(board, -3);
    bare.note_type = NoteType::Image;
    // Content is not optional, so its bare form is empty bytes, while the fields reset below must
    // come back as absent.
    bare.content.clear();
    bare.thumbnail.reset();
    bare.duration_ms.reset();
    bare.title.reset();
    bare.is_journal = false;
    bare.journal_date.reset();
    bare.schema_version = 0;
    bare.created_at = bare.updated_at = at(3);
    for (const Note* n : {&full, &bare}) {
        ASSERT_TRUE(pool.run(insert_note, *n));
        expect_same(read(n->id), *n);
    }
    // Stored forms: the word, times as text with the zero offset in digits, the flag as 1.
    EXPECT_EQ(text_of("SELECT note_type FROM notes WHERE id = '" + full.id.to_string() + "'"),
              "voice");
    // at(1) plus 120 ms gives 10:00:01.120, with the fraction written in three digits and not
    // padded further.
    EXPECT_EQ(text_of("SELECT created_at FROM notes WHERE id = '" + full.id.to_string() + "'"),
              "2024-05-17T10:00:01.120+00:00");
    EXPECT_EQ(count("SELECT is_journal FROM notes WHERE id = '" + full.id.to_string() + "'"), 1);
}

TEST_F(NotesDb, InsertRefusesDuplicateIdAndMissingBoard) {
    Note n = make_note(board);
    ASSERT_TRUE(pool.run(insert_note, n));
    auto dup = pool.run(insert_note, n);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind(), StorageError::Kind::Database);

    // A random board id matches no board. SQLite checks foreign keys only on connections that have
    // them switched on, so this also shows that the pool does so.
    Note orphan = make_note(Uuid::new_v4());
    auto fk = pool.run(insert_note, orphan);
    ASSERT_FALSE(fk);
    EXPECT_NE(fk.error().display().find("FOREIGN KEY"), std::string::npos) << fk.error().display();
    // Neither refused insert left a row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
}

TEST_F(NotesDb, StoredTypeWordsAreNeverRefused) {
    Uuid id = add_note(board);
    // The words carry their own SQL quotes because set_column pastes them into the statement.
    for (const char* word : {"'Voice'", "'hologram'", "'image'"}) {
        set_column(id, "note_type", word);
        NoteType want = std::string(word) == "'image'" ? NoteType::Image : NoteType::Text;
        EXPECT_EQ(read(id).note_type, want) << word;
    }
}

TEST_F(NotesDb, StrictColumnsFailTheReadNamingTheColumn) {
    // Each literal breaks its column in one way: a time without the T and offset, text where a
    // blob belongs or the reverse, or a number out of range. 2147483648 is one more than a 32-bit
    // int can hold, and position refuses it.
    struct Case {
        const char* column;
        const char* literal;
    } cases[] = {
        {"created_at", "'yesterday'"},
        {"updated_at", "'2024-05-17 10:00:00'"},
        {"board_id", "'not-a-uuid'"},
        {"position", "2147483648"},
        {"content", "'plain text'"},
        {"size", "'big'"},
        {"color", "X'01'"},
        {"thumbnail", "'png'"},
        {"duration_ms", "'long'"},
        {"blob_key", "X'00'"},
    };
    // A board whose id is no UUID, so the planted board id passes the foreign key.
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO boards (id, identity_id, name, created_at) "
                         "VALUES ('not-a-uuid', ?, 'odd', ?)",
                         owner, at(0)));
    for (const auto& c : cases) {
        Uuid id = add_note(board);
        set_column(id, c.column, c.literal);
        // The row exists, so this has to be an error and not an empty optional.
        auto n = pool.run(fetch_note, id);
        ASSERT_FALSE(n) << c.column;
        EXPECT_TRUE(error_names(n.error(), c.column)) << n.error().display();
        // The whole board listing fails with it (the planted board id moved that note away).
        if (std::string(c.column) != "board_id") {
            // One unreadable note makes the listing fail; it is not left out silently.
            EXPECT_FALSE(pool.run(fetch_board_notes, board)) << c.column;
        }
        // Removing the planted row means the next case's listing can fail only because of its own
        // note.
        ASSERT_TRUE(pool.run(remove_note, id));
    }
}

TEST_F(NotesDb, LateColumnsReadLenientlyAndNumbersKeepTheirLow32Bits) {
    // The numbers here wrap instead of failing as position does: 4294967297 is 2^32 + 1 and reads
    // as 1, and 4294967295 is 2^32 - 1 and reads as -1. A value of the wrong type reads as absent,
    // false or 0. An empty blob is still a title, unlike text in that column.
    struct Case {
        const char* column;
        const char* literal;
        std::function<void(const Note&)> check;
    } cases[] = {
        {"title", "'plain'", [](const Note& n) { EXPECT_FALSE(n.title); }},
        {"title", "X''", [](const Note& n) { EXPECT_EQ(n.title, Bytes{}); }},
        {"is_journal", "2", [](const Note& n) { EXPECT_TRUE(n.is_journal); }},
        {"is_journal", "'yes'", [](const Note& n) { EXPECT_FALSE(n.is_journal); }},
        {"journal_date", "X'3230'", [](const Note& n) { EXPECT_FALSE(n.journal_date); }},
        {"schema_version", "'one'", [](const Note& n) { EXPECT_EQ(n.schema_version, 0); }},
        {"schema_version", "4294967297", [](const Note& n) { EXPECT_EQ(n.schema_version, 1); }},
        {"duration_ms", "4294967295", [](const Note& n) { EXPECT_EQ(n.duration_ms, -1); }},
    };
    for (const auto& c : cases) {
        Uuid id = add_note(board);
        set_column(id, c.column, c.literal);
        auto n = pool.run(fetch_note, id);
        ASSERT_TRUE(n && *n) << c.column << " " << c.literal;
        c.check(**n);
    }
}

TEST_F(NotesDb, BoardListingIsByPositionAndEmptyForUnknownBoards) {
    // Added out of order, so a listing in the order written would fail.
    Uuid third = add_note(board, 30);
    Uuid first = add_note(board, -5);
    Uuid second = add_note(board, 2);
    // Position 0 on another board would show up between -5 and 2 if the listing did not filter by
    // board.
    add_note(add_board(owner), 0);
    auto notes = pool.run(fetch_board_notes, board);
    ASSERT_TRUE(notes) << notes.error().display();
    EXPECT_EQ(note_ids(*notes), (std::vector<Uuid>{first, second, third}));

    auto none = pool.run(fetch_board_notes, Uuid::new_v4());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto missing = pool.run(fetch_note, Uuid::new_v4());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

// Past one statement's worth of ids too: rows in the order asked, a gone id null, an id asked
// twice given twice.
TEST_F(NotesDb, RowsByIdComeInTheOrderAskedAndGoneOnesAreNull) {
    std::vector<Uuid> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(add_note(board, i));
    // After the reversal the ids asked for run against both the position and the order written, so
    // rows returned in table order would not match.
    std::ranges::reverse(ids);
    const Uuid gone = Uuid::new_v4();
    // The unknown id goes in at index 7, then the id at index 3 is repeated at index 280, which
    // makes 302 entries. std::vector::insert allows the inserted value to come from the same
    // vector.
    ids.insert(ids.begin() + 7, gone);
    ids.insert(ids.begin() + 280, ids[3]);
    auto rows = pool.run(fetch_notes, std::span<const Uuid>(ids));
    ASSERT_TRUE(rows) << rows.error().display();
    ASSERT_EQ(rows->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // A gone id keeps its slot as an empty optional, so row i belongs to ids[i] throughout.
        if (ids[i] == gone) {
            EXPECT_FALSE((*rows)[i]) << i;
            continue;
        }
        ASSERT_TRUE((*rows)[i]) << i;
        expect_same(*(*rows)[i], read(ids[i]));
    }
    // Asking for no ids gives an empty list, not an error.
    auto none = pool.run(fetch_notes, std::span<const Uuid>());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// Equal positions are listed in the order the notes were written, each note once.
TEST_F(NotesDb, BoardListingKeepsTiesInTheOrderWritten) {
    // Sorted by position these ten give -3, 0, three 1s, four 4s and 9; within the 1s and the 4s
    // the order written decides.
    std::vector<std::pair<int, Uuid>> written;
    for (int position : {4, 1, 4, 4, -3, 1, 9, 4, 0, 1})
        written.emplace_back(position, add_note(board, position));
    // Position 2 on another board would land between the 1s and the 4s if it leaked into the
    // listing.
    add_note(add_board(owner), 2);
    // Comparing positions alone with a stable sort keeps ties in the order written; std::sort
    // could swap them.
    std::stable_sort(written.begin(), written.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Uuid> want;
    for (const auto& [position, id] : written) want.push_back(id);
    auto notes = pool.run(fetch_board_notes, board);
    ASSERT_TRUE(notes) << notes.error().display();
    EXPECT_EQ(note_ids(*notes), want);
}

// Rows while they are taken, then ids from the first note not taken on: each note once, in list
// order (ties too), whether none, some or all are taken as rows.
TEST_F(NotesDb, BoardListingAsRowsThenIdsListsEachNoteOnceInOrder) {
    for (int position : {4, 1, 4, 4, -3, 1, 9, 4, 0, 1}) add_note(board, position);
    add_note(add_board(owner), 2);
    auto all = pool.run(fetch_board_notes, board);
    ASSERT_TRUE(all) << all.error().display();
    // The counts take none, one, some, all but the last and all. Four rows are -3, 0, 1 and 1, so
    // that switch to ids falls inside the tie of three 1s.
    for (std::size_t rows : {0, 1, 4, 9, 10}) {
        SCOPED_TRACE(rows);
        std::vector<Note> taken;
        std::vector<Uuid> listed;
        auto read = pool.run([&](Connection& c) {
            return for_each_board_note_then_id(
                c, board,
                [&](Note& n) {
                    // Returning false refuses the note on offer, which must then arrive as the
                    // first id. It is refused before it is moved from, so nothing of it is lost.
                    if (taken.size() == rows) return false;
                    taken.push_back(std::move(n));
                    return true;
                },
                [&](const ListedNote& n) { listed.push_back(n.id); });
        });
        ASSERT_TRUE(read) << read.error().display();
        ASSERT_EQ(taken.size(), rows);
        for (std::size_t i = 0; i < rows; ++i) expect_same(taken[i], (*all)[i]);
        // Rows followed by ids must equal the full listing, so a note dropped or repeated at the
        // switch would show.
        std::vector<Uuid> got = note_ids(taken);
        got.insert(got.end(), listed.begin(), listed.end());
        EXPECT_EQ(got, note_ids(*all));
    }
}

// A page of a listing read again from its place: the listed notes as they are now, in the order
// listed, whatever happened to the board since: a note moved within the board is still given,
// one gone, moved to another board or on a sealed board is not, and a note not listed (added
// since, moved into the stretch, or written where a listed one was, with its rowid) never is.
TEST_F(NotesDb, BoardRowsFromAPlaceAreTheListedNotesAsTheyAreNow) {
    // The changes aim at the page made of ids[4] to ids[7]. The indexes in gone count from the
    // start of that page, so ids[5] is 1 and ids[6] is 2.
    struct Case {
        const char* what;
        std::function<void(const std::vector<Uuid>& ids, const Uuid& on)> change;
        std::vector<std::size_t> gone;  // of the page's notes, those not given
    } cases[] = {
        {"unchanged", [](auto&, auto&) {}, {}},
        {"deleted",
         [&](auto& ids, auto&) {
             ASSERT_TRUE(pool.run(execute, "DELETE FROM notes WHERE id = ?", ids[5]));
         },
         {1}},
        {"moved to another board",
         [&](auto& ids, auto&) {
             ASSERT_TRUE(pool.run(execute, "UPDATE notes SET board_id = ? WHERE id = ?",
                                  add_board(owner), ids[6]));
         },
         {2}},
        {"moved past the stretch and before it",
         [&](auto& ids, auto&) {
             // Note i starts at position i / 2, so the page covers positions 2 and 3. 100 and -100
             // lie on either side of it, yet both notes are still given because they stay on the
             // board.
             ASSERT_TRUE(pool.run(update_note_position, 100, ids[5]));
             ASSERT_TRUE(pool.run(update_note_position, -100, ids[7]));
         },
         {}},
        {"moved within the stretch",
         [&](auto& ids, auto&) { ASSERT_TRUE(pool.run(update_note_position, 3, ids[4])); },
         {}},
        {"added in the stretch, and moved into it from before and from after",
         [&](auto& ids, const Uuid& on) {
             // The page's stretch gains a new note, ids[1] from position 0 and ids[10] from
             // position 5. None of them was listed in this page, so its four notes come back
             // unchanged in number and order.
             add_note(on, 2);
             ASSERT_TRUE(pool.run(update_note_position, 3, ids[1]));
             ASSERT_TRUE(pool.run(update_note_position, 2, ids[10]));
         },
         {}},
        {"a listed note's rowid taken by another in its place",
         [&](auto& ids, const Uuid& on) {
             // The rowid is read before the note is deleted, since afterwards there is no row to
             // ask.
             auto rowid = pool.run([&](Connection& conn) {
                 return fetch_optional(conn, "SELECT rowid FROM notes WHERE id = ?", first_i64,
                                       ids[6]);
             });
             ASSERT_TRUE(rowid && *rowid);
             // The note has to go first: a rowid is unique, so the taker cannot have it while the
             // old row exists. A page that trusted the rowid without comparing the id would give
             // the taker as ids[6].
             ASSERT_TRUE(pool.run(execute, "DELETE FROM notes WHERE id = ?", ids[6]));
             const Uuid taker = add_note(on, 6);
             ASSERT_TRUE(
                 pool.run(execute, "UPDATE notes SET rowid = ? WHERE id = ?", **rowid, taker));
         },
         {2}},
        {"the board sealed",
         [&](auto&, const Uuid& on) { ASSERT_TRUE(pool.run(seal_board, on.to_string())); },
         {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A board of its own for each case keeps one case's changes away from the next.
        const Uuid on = add_board(owner);
        // Positions with ties: 0 0 1 1 2 2 ..., listed in the order written within each.
        for (int i = 0; i < 12; ++i) add_note(on, i / 2);
        std::vector<Uuid> ids;
        std::vector<NotePlace> places;
        // Refusing the first row at once turns the whole board into ids with their places, which
        // is what the pages below start from.
        ASSERT_TRUE(pool.run([&](Connection& conn) {
            return for_each_board_note_then_id(
                conn, on, [](Note&) { return false; },
                [&](const ListedNote& n) {
                    ids.push_back(n.id);
                    places.push_back(n.place);
                });
        }));
        ASSERT_EQ(ids.size(), 12u);
        // The change happens after the places were recorded, so the pages are read from places
        // that may be out of date.
        c.change(ids, on);
        // The page of notes 4 to 7, which ends where note 8 starts, and the last page, open.
        for (const auto& [begin, end] : {std::pair<std::size_t, std::size_t>{4, 8}, {8, 12}}) {
            SCOPED_TRACE(begin);
            const std::span<const Uuid> page(ids.data() + begin, end - begin);
            std::optional<NotePlace> to;
            // The end is the place of the first note after the page and is not part of it. It
            // stays empty for the last page, which has no note after it.
            if (end < ids.size()) to = places[end];
            auto rows = pool.run(fetch_board_notes_at, on, page, places[begin], to);
            ASSERT_TRUE(rows) << rows.error().display();
            ASSERT_EQ(rows->size(), page.size());
            for (std::size_t k = 0; k < page.size(); ++k) {
                // Apart from sealing, no change makes a note of the last page disappear. Sealing
                // lists all four indexes in gone, so a count equal to the page size marks that
                // case for both pages.
                const bool gone =
                    begin == 4 ? std::ranges::count(c.gone, k) > 0 : c.gone.size() == page.size();
                if (gone) {
                    EXPECT_FALSE((*rows)[k]) << k;
                    continue;
                }
                ASSERT_TRUE((*rows)[k]) << k;
                // The comparison is with a fresh read, so a note that moved must come with its new
                // position, not the one it had when listed.
                expect_same(*(*rows)[k], read(page[k]));
            }
        }
    }
}

TEST_F(NotesDb, EachUpdateWritesItsColumnAndStampsUpdatedAt) {
    // update performs the write and apply makes the same change to a copy in memory, so the two
    // can be compared whole.
    struct Case {
        const char* what;
        std::function<Result<void>(const Uuid&)> update;
        std::function<void(Note& expected)> apply;
    } cases[] = {
        {"position", [&](const Uuid& id) { return pool.run(update_note_position, -42, id); },
         [](Note& n) { n.position = -42; }},
        {"color", [&](const Uuid& id) { return pool.run(update_note_color, "not a colour", id); },
         [](Note& n) { n.color = "not a colour"; }},
        {"content",
         [&](const Uuid& id) {
             return pool.run(update_note_content, Bytes{0xff, 0x00}, id);
         },
         [](Note& n) {
             n.content = {0xff, 0x00};
         }},
        {"title set", [&](const Uuid& id) { return pool.run(update_note_title, Bytes{9}, id); },
         [](Note& n) { n.title = Bytes{9}; }},
        {"title cleared",
         [&](const Uuid& id) { return pool.run(update_note_title, std::nullopt, id); },
         [](Note& n) { n.title.reset(); }},
        {"schema version",
         [&](const Uuid& id) { return pool.run(update_note_schema_version, 7, id); },
         [](Note& n) { n.schema_version = 7; }},
    };
    for (const auto& c : cases) {
        Note before = make_note(board);
        ASSERT_TRUE(pool.run(insert_note, before));
        // Taken just before the update. make_note puts updated_at in 2024, so a stamp that was not
        // renewed would be older than this.
        auto t0 = kuv::platform::now_utc();
        ASSERT_TRUE(c.update(before.id)) << c.what;
        Note after = read(before.id);
        EXPECT_GE(after.updated_at, t0) << c.what;
        Note expected = before;
        c.apply(expected);
        // The exact stamp cannot be known in advance, so it is copied over; all the other fields
        // must match what apply left.
        expected.updated_at = after.updated_at;
        expect_same(after, expected);
        // An id that names no note changes nothing and is no error.
        EXPECT_TRUE(c.update(Uuid::new_v4())) << c.what;
    }
    // Only the case that clears the title leaves a NULL. Setting a title on one note must not
    // touch the others.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE title IS NULL"), 1);
}

TEST_F(NotesDb, RemovingANoteTakesItsSharesAndBlocks) {
    Uuid id = add_note(board);
    Uuid kept = add_note(board);
    add_block(id);
    add_block(kept);
    // The share is only counted, so its recipient and its time can be placeholder words; the row
    // is never read as a share.
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO note_shares (note_id, owner_identity_id, shared_with_id, "
                         "created_at) VALUES (?, ?, 'someone', 'now')",
                         id, owner));
    ASSERT_TRUE(pool.run(remove_note, id));
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
    // The block that remains belongs to kept, so the removal did not reach beyond its own note.
    EXPECT_EQ(count("SELECT COUNT(*) FROM blocks"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_shares"), 0);
    EXPECT_TRUE(pool.run(remove_note, id));  // again: no row, no error
}

TEST_F(NotesDb, LegacyTextNotesAreTheIdentitysSchemaZeroTextNotes) {
    // Varies the three things the query selects on: the type, the schema version and, through the
    // board, the identity.
    auto legacy = [&](NoteType type, int schema, const Uuid& on) {
        Note n = make_note(on);
        n.note_type = type;
        n.schema_version = schema;
        EXPECT_TRUE(pool.run(insert_note, n));
        return n.id;
    };
    Uuid a = legacy(NoteType::Text, 0, board);
    // A journal board counts as well, as long as the identity owns it.
    Uuid b = legacy(NoteType::Text, 0, add_board(owner, "journal"));
    // The next three notes each miss one condition: schema version 1, type voice, and a board of
    // another identity.
    legacy(NoteType::Text, 1, board);
    legacy(NoteType::Voice, 0, board);
    legacy(NoteType::Text, 0, add_board(add_identity("other")));
    Uuid bad = legacy(NoteType::Text, 0, board);
    // A legacy note whose id is no UUID is left out of the result; it does not make the query
    // fail.
    ASSERT_TRUE(pool.run(execute, "UPDATE notes SET id = 'legacy-1' WHERE id = ?", bad));

    auto ids = pool.run(fetch_legacy_text_note_ids, owner);
    ASSERT_TRUE(ids) << ids.error().display();
    // Both lists are sorted because the test expects no particular order from the query.
    std::sort(ids->begin(), ids->end());
    std::vector<Uuid> want{a, b};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(*ids, want);
}

TEST_F(NotesDb, JournalNoteIsFoundByDateWithinTheIdentity) {
    Note entry = make_note(board);
    entry.is_journal = false;  // the lookup does not test the flag
    entry.journal_date = "2024-05-01";
    ASSERT_TRUE(pool.run(insert_note, entry));
    Note foreign = make_note(add_board(add_identity("other")));
    foreign.journal_date = "2024-05-02";
    ASSERT_TRUE(pool.run(insert_note, foreign));

    auto found = pool.run(find_journal_note, owner, "2024-05-01");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->id, entry.id);
    // The first date exists, but only for the other identity. The other two show that dates are
    // compared as exact text, with no missing zero or extra space forgiven.
    for (const char* date : {"2024-05-02", "2024-5-01", "2024-05-01 "}) {
        auto none = pool.run(find_journal_note, owner, date);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << date;
    }
}

TEST_F(NotesDb, JournalListingFiltersOnCreationTimeNewestDayFirst) {
    // created is in seconds after the fixed day's start time and is independent of the journal
    // date, so the filter and the sort order can be told apart.
    auto entry = [&](const char* date, int created, bool journal = true) {
        Note n = make_note(board);
        n.journal_date = date;
        n.is_journal = journal;
        n.created_at = at(created);
        EXPECT_TRUE(pool.run(insert_note, n));
        return n.id;
    };
    Uuid old_day = entry("2020-01-01", 100);  // created after `since`: in
    Uuid new_day = entry("2030-01-01", 50);   // created exactly at `since`: in
    entry("2031-01-01", 49);                  // created before: out
    entry("2029-01-01", 100, false);          // not flagged: out
    // make_note sets the journal flag and a date, so this note fails on its missing date alone,
    // and the foreign one below on its identity alone.
    Note undated = make_note(board);
    undated.journal_date.reset();
    undated.created_at = at(200);
    ASSERT_TRUE(pool.run(insert_note, undated));  // no date: out
    Note foreign = make_note(add_board(add_identity("other")));
    foreign.created_at = at(200);
    ASSERT_TRUE(pool.run(insert_note, foreign));  // another identity: out

    // The limit is inclusive: 50 is in and 49 is out. old_day was created later than new_day but
    // comes second, because the order follows the journal date.
    auto notes = pool.run(fetch_journal_notes, owner, at(50));
    ASSERT_TRUE(notes) << notes.error().display();
    EXPECT_EQ(note_ids(*notes), (std::vector<Uuid>{new_day, old_day}));
}

TEST_F(NotesDb, ConnectionFormsShareTheCallersTransaction) {
    Uuid id = add_note(board);
    Note before = read(id);
    {
        auto conn = pool.acquire();
        ASSERT_TRUE(conn);
        // tx is declared after conn and is therefore destroyed first, so the rollback runs while
        // the connection is still held.
        auto tx = Transaction::begin(**conn, true);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(update_note_position(**conn, 99, id));
        ASSERT_TRUE(update_note_color(**conn, "#000000", id));
        ASSERT_TRUE(update_note_content(**conn, Bytes{1}, id));
        // Read through the same connection, which sees its own uncommitted writes.
        auto inside = fetch_note(**conn, id);
        ASSERT_TRUE(inside && *inside);
        EXPECT_EQ((*inside)->position, 99);
        // Dropped without commit: none of the three writes stays.
    }
    // Checks every field, so it would catch any of the writes surviving, including a changed
    // updated_at.
    expect_same(read(id), before);
}

// Keys clash by whole segments, both ways, with "\" as a separator; the text of a key is data,
// never a pattern.
TEST_F(NotesDb, BlobKeyClashesAreTheSameFileAndItsAncestorsAndDescendants) {
    auto note_with_key = [&](const std::string& key) {
        Note n = make_note(board);
        n.blob_key = key;
        EXPECT_TRUE(pool.run(insert_note, n));
        return n.id;
    };
    // The stored keys cover a single segment, a nested key, one with backslashes (doubled here
    // only for C++) and one containing "_" and "%", which are wildcards in SQL LIKE.
    Uuid k = note_with_key("k");
    note_with_key("p/q");
    note_with_key("win\\dir\\file");
    note_with_key("a_c/%");
    // A key clashes when either one is a whole-segment prefix of the other: "k/x" lies under the
    // stored "k", and "p" lies above "p/q". "k." and "k0" use the characters just before and after
    // "/" in ASCII, so a range that is one off would count them. Read as patterns, "a_c" would
    // match "abc" and "a_c/%" would match "a_c/x"; both must give 0.
    struct Case {
        const char* key;
        std::int64_t clashes;
    } cases[] = {
        {"k", 1},
        {"k/x", 1},
        {"k/x/y", 1},
        {"k\\x", 1},
        {"kx", 0},
        {"k0", 0},
        {"k.", 0},
        {"j", 0},
        {"p", 1},
        {"p/q", 1},
        {"p/q/r", 1},
        {"p/qq", 0},
        {"p/q0", 0},
        {"p0", 0},
        {"pq", 0},
        {"win", 1},
        {"win/dir", 1},
        {"win/dir/file", 1},
        {"win/dir/file/x", 1},
        {"win/dirx", 0},
        {"a_c", 1},
        {"abc", 0},
        {"a_c/x", 0},
        {"a%", 0},
    };
    // The same answers from a pass over the table and from the start-up index.
    for (bool indexed : {false, true}) {
        // The pass without the index has to come first, because the schema change stays in the
        // database for the rest of the test.
        if (indexed) ASSERT_TRUE(ensure_startup_schema(pool));
        for (const auto& c : cases) {
            auto n =
                pool.run([&](Connection& conn) { return count_blob_key_clashes(conn, c.key); });
            ASSERT_TRUE(n) << n.error().display();
            EXPECT_EQ(*n, c.clashes) << c.key << (indexed ? " (indexed)" : "");
        }
        // A note does not clash with itself.
        EXPECT_EQ(*pool.run(count_blob_key_clashes, "k/x", k), 0);
        // Leaving out k removes that one note from the count: "k/x" drops from 1 to 0, while "p"
        // still clashes with "p/q".
        EXPECT_EQ(*pool.run(count_blob_key_clashes, "p", k), 1);
    }
}
