/*
 * Checks storing boards, listing an identity's regular ones, and finding or creating its two
 * special boards, pages and journal. The special ones are run through one table, so each rule is
 * tried on both kinds. Two tests concern races: several threads, each on its own connection to the
 * same database file, start together and must end with a single board or a single journal note.
 * The find-or-create functions have to work both alone, where they leave no transaction open, and
 * inside one that the caller has begun, where the caller's commit or rollback decides.
 */
#include "kuv/storage/db/boards.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "kuv/storage/db/pages_board.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::error_names;
using kuv::storage::testing::NoteRowsTest;

namespace {

class BoardsDb : public NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        owner = add_identity("owner");
    }
    // The position also serves as the offset for created_at, so boards made at different positions
    // have different times.
    Board make_board(const std::string& name, int position) {
        return Board{Uuid::new_v4(), owner, name, position, at(position)};
    }
    // Asks the table directly because a Board as read back carries no kind.
    std::int64_t boards_of_kind(const Uuid& identity, const std::string& kind) {
        return count("SELECT COUNT(*) FROM boards WHERE identity_id = '" + identity.to_string() +
                     "' AND board_kind = '" + kind + "'");
    }
    Uuid owner;
};

std::vector<Uuid> board_ids(const std::vector<Board>& boards) {
    std::vector<Uuid> out;
    for (const auto& b : boards) out.push_back(b.id);
    return out;
}

using FindOrCreate = Result<Board> (*)(Connection&, const Uuid&);

struct SpecialKind {
    const char* kind;
    const char* name;
    int position;
    // The pointer type selects the form that takes a connection, so the tests can control the
    // thread, the connection and the transaction it runs in.
    FindOrCreate find_or_create;
};

const SpecialKind kSpecialKinds[] = {
    {"pages", "Pages", -1, &find_or_create_pages_board},
    {"journal", "Journal", -2, &find_or_create_journal_board},
};

}  // namespace

TEST_F(BoardsDb, InsertedBoardReadsBackAsARegularBoard) {
    Board b = make_board("Pages", 3);  // the name makes no special board
    // A single nanosecond would vanish if the stored time were rounded to microseconds.
    b.created_at += std::chrono::nanoseconds(1);
    ASSERT_TRUE(pool.run(insert_board, b));
    auto got = pool.run(fetch_board, b.id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->id, b.id);
    EXPECT_EQ((*got)->identity_id, owner);
    EXPECT_EQ((*got)->name, "Pages");
    EXPECT_EQ((*got)->position, 3);
    EXPECT_EQ((*got)->created_at, b.created_at);
    EXPECT_EQ(boards_of_kind(owner, "regular"), 1);

    auto dup = pool.run(insert_board, b);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind(), StorageError::Kind::Database);
    auto none = pool.run(fetch_board, Uuid::new_v4());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(BoardsDb, RegularBoardsAreTheOwnersByPositionWithoutSpecialBoards) {
    // Inserted as 9, -4, 0 and expected as -4, 0, 9, so neither insertion order nor an ordering by
    // magnitude passes.
    Board late = make_board("late", 9), early = make_board("early", -4), mid = make_board("m", 0);
    for (const Board* b : {&late, &early, &mid}) ASSERT_TRUE(pool.run(insert_board, *b));
    Uuid pages = add_board(owner, "pages", -1);
    Uuid journal = add_board(owner, "journal", -2);
    add_board(add_identity("other"), "regular", 1);

    auto boards = pool.run(fetch_regular_boards, owner);
    ASSERT_TRUE(boards) << boards.error().display();
    EXPECT_EQ(board_ids(*boards), (std::vector<Uuid>{early.id, mid.id, late.id}));
    // Special boards are still found by id.
    for (const Uuid& id : {pages, journal}) {
        auto b = pool.run(fetch_board, id);
        ASSERT_TRUE(b && *b);
    }
    auto empty = pool.run(fetch_regular_boards, Uuid::new_v4());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(BoardsDb, StrictColumnsFailTheReadNamingTheColumn) {
    // literal is SQL text, quotes included. The number -2147483649 is one below the smallest
    // 32-bit integer: SQLite stores it, but it does not fit the board's position.
    struct Case {
        const char* column;
        const char* literal;
    } cases[] = {
        {"identity_id", "'me'"}, {"position", "-2147483649"}, {"created_at", "'today'"},
        {"name", "NULL"},        {"id", "'board-1'"},
    };
    for (const auto& c : cases) {
        Board b = make_board("b", 0);
        ASSERT_TRUE(pool.run(insert_board, b));
        // A NULL name would violate NOT NULL, so that one is planted in the select instead.
        if (std::string(c.column) != "name") {
            ASSERT_TRUE(pool.run(
                execute,
                std::string("UPDATE boards SET ") + c.column + " = " + c.literal + " WHERE id = ?",
                b.id));
            // A planted id is no longer found by id, so that row is read through the listing.
            std::optional<StorageError> failure;
            if (std::string(c.column) == "id") {
                // identity_id is untouched in this case, so the listing by owner still reaches the
                // row.
                if (auto r = pool.run(fetch_regular_boards, owner); !r) failure = r.error();
            } else {
                if (auto r = pool.run(fetch_board, b.id); !r) failure = r.error();
            }
            ASSERT_TRUE(failure) << c.column;
            EXPECT_TRUE(error_names(*failure, c.column)) << failure->display();
        } else {
            // Selects the columns under their usual names but with NULL for name, so
            // board_from_row meets a value the table itself would refuse.
            auto r = pool.run(fetch_optional,
                              "SELECT id, identity_id, NULL AS name, position, created_at "
                              "FROM boards WHERE id = ?",
                              board_from_row, b.id);
            ASSERT_FALSE(r);
            EXPECT_TRUE(error_names(r.error(), "name")) << r.error().display();
        }
        // Leaves the table empty, so the listing used for the id case sees no row damaged by an
        // earlier one.
        ASSERT_TRUE(pool.run(execute, "DELETE FROM boards"));
    }
}

TEST_F(BoardsDb, NameAndPositionUpdatesTouchOnlyTheirColumn) {
    Board b = make_board("old", 1);
    ASSERT_TRUE(pool.run(insert_board, b));
    // Both updates take the new value first and the id last.
    ASSERT_TRUE(pool.run(update_board_name, "new", b.id));
    ASSERT_TRUE(pool.run(update_board_position, -7, b.id));
    auto got = pool.run(fetch_board, b.id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->name, "new");
    EXPECT_EQ((*got)->position, -7);
    EXPECT_EQ((*got)->created_at, b.created_at);
    // Ids that name no row are accepted: updates and removal report success and change nothing.
    EXPECT_TRUE(pool.run(update_board_name, "x", Uuid::new_v4()));
    EXPECT_TRUE(pool.run(update_board_position, 1, Uuid::new_v4()));
    EXPECT_TRUE(pool.run(remove_board, Uuid::new_v4()));
}

TEST_F(BoardsDb, RemovingABoardCascadesButKeepsItsBoardKeys) {
    Uuid board = add_board(owner);
    Uuid other = add_board(owner);
    Uuid note = add_note(board);
    add_note(other);
    add_block(note);
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO note_shares (note_id, owner_identity_id, shared_with_id, "
                         "created_at) VALUES (?, ?, 'friend', 'now')",
                         note, owner));
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO board_shares (board_id, owner_identity_id, shared_with_id, "
                         "created_at) VALUES (?, ?, 'friend', 'now')",
                         board, owner));
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO board_keys (board_id, identity_id, encrypted_bek, "
                         "created_at) VALUES (?, 'friend', X'01', 'now')",
                         board));
    // Notes and shares hang off the board and blocks hang off notes, so one delete has to cascade
    // through two levels.
    ASSERT_TRUE(pool.run(remove_board, board));
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM blocks"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_shares"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_shares"), 0);
    // Keys are not tied to the board row, so this one outlives its board.
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_keys"), 1);
}

TEST_F(BoardsDb, SpecialBoardIsMadeOnceThenReused) {
    for (const auto& k : kSpecialKinds) {
        auto conn = pool.acquire();
        ASSERT_TRUE(conn);
        // Lower bound for created_at, showing that the first call stamps the board with the
        // current time.
        auto t0 = kuv::platform::now_utc();
        auto first = k.find_or_create(**conn, owner);
        ASSERT_TRUE(first) << first.error().display();
        EXPECT_EQ(first->name, k.name);
        EXPECT_EQ(first->position, k.position);
        EXPECT_EQ(first->identity_id, owner);
        EXPECT_GE(first->created_at, t0);
        EXPECT_EQ(boards_of_kind(owner, k.kind), 1) << k.kind;

        auto again = k.find_or_create(**conn, owner);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->id, first->id);
        EXPECT_EQ(again->created_at, first->created_at);
        EXPECT_EQ(boards_of_kind(owner, k.kind), 1) << k.kind;
        // The connection goes back to the pool after this, so a transaction left open would leak
        // into the next user.
        EXPECT_FALSE((*conn)->in_transaction());
    }
    // One of each kind, and none of them is listed among the regular boards.
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards"), 2);
    auto regular = pool.run(fetch_regular_boards, owner);
    ASSERT_TRUE(regular);
    EXPECT_TRUE(regular->empty());
    // The pool forms find the same boards.
    auto pages = pool.run(find_or_create_pages_board, owner);
    auto journal = pool.run(find_or_create_journal_board, owner);
    ASSERT_TRUE(pages && journal);
    EXPECT_NE(pages->id, journal->id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards"), 2);
}

TEST_F(BoardsDb, ConcurrentFirstCallsOnSeparateConnectionsMakeOneBoard) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 5;  // a lost race shows only now and then; give it several chances
    for (int round = 0; round < kRounds; ++round)
        for (const auto& k : kSpecialKinds) {
            // A new identity for each round and kind, such as racer-0pages, makes every round a
            // true first call.
            Uuid identity = add_identity("racer-" + std::to_string(round) + k.kind);
            // Opened up front and outside the pool: each thread gets its own connection, and the
            // slow opening does not spread out the start.
            std::vector<std::unique_ptr<Connection>> conns;
            for (int i = 0; i < kThreads; ++i) {
                auto c = Connection::open(db_path());
                ASSERT_TRUE(c) << c.error().display();
                conns.push_back(std::move(*c));
            }
            // Holds the threads until all eight have arrived, so the calls overlap as much as
            // possible.
            std::latch start(kThreads);
            // Filled with errors beforehand, so a slot a thread never wrote would fail the check.
            // Each thread writes only its own slot, so no lock is needed.
            std::vector<Result<Board>> results(kThreads,
                                               std::unexpected(StorageError::database("")));
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    results[i] = k.find_or_create(*conns[i], identity);
                });
            for (auto& t : threads) t.join();

            std::set<Uuid> ids;
            for (const auto& r : results) {
                ASSERT_TRUE(r) << r.error().display();
                ids.insert(r->id);
            }
            // Losers of the race must get the winner's board, not an error and not a second board.
            EXPECT_EQ(ids.size(), 1u) << k.kind;
            EXPECT_EQ(boards_of_kind(identity, k.kind), 1) << k.kind;
        }
}

TEST_F(BoardsDb, InsideTheCallersTransactionNoNestedTransactionIsOpened) {
    for (const auto& k : kSpecialKinds) {
        auto conn = pool.acquire();
        ASSERT_TRUE(conn);
        {
            // SQLite refuses BEGIN inside an open transaction, so the function has to notice the
            // caller's and work within it.
            auto tx = Transaction::begin(**conn, true);
            ASSERT_TRUE(tx);
            auto made = k.find_or_create(**conn, owner);
            ASSERT_TRUE(made) << made.error().display();
            EXPECT_TRUE((*conn)->in_transaction());  // the caller's, still open
            // Not committed: the board goes with the caller's rollback.
        }
        // Zero rows after the scope shows that the function did not commit on its own.
        EXPECT_EQ(boards_of_kind(owner, k.kind), 0) << k.kind;
    }
}

// What the journal route needs: find the day's note, else find or create the journal board and
// insert the note, all under one write lock, so concurrent first openings make one note.
TEST_F(BoardsDb, ConcurrentJournalOpeningsInOneTransactionMakeOneNotePerDay) {
    constexpr int kThreads = 6;
    auto open_day = [&](Connection& conn, const std::string& day) -> Result<Uuid> {
        // Taking the write lock before the search is what makes this one step: a later thread
        // waits here and then finds the note already made.
        auto tx = Transaction::begin(conn, true);
        if (!tx) return std::unexpected(tx.error());
        auto found = find_journal_note(conn, owner, day);
        if (!found) return std::unexpected(found.error());
        // Leaving without a commit is fine, as nothing was written; the early error returns below
        // also roll back through tx.
        if (*found) return (*found)->id;
        auto board = find_or_create_journal_board(conn, owner);
        if (!board) return std::unexpected(board.error());
        Note n = make_note(board->id);
        n.journal_date = day;
        if (auto ins = insert_note(conn, n); !ins) return std::unexpected(ins.error());
        if (auto c = tx->commit(); !c) return std::unexpected(c.error());
        return n.id;
    };
    std::vector<std::unique_ptr<Connection>> conns;
    for (int i = 0; i < kThreads; ++i) {
        auto c = Connection::open(db_path());
        ASSERT_TRUE(c);
        conns.push_back(std::move(*c));
    }
    std::latch start(kThreads);
    std::vector<Result<Uuid>> results(kThreads, std::unexpected(StorageError::database("")));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = open_day(*conns[i], "2024-05-01");
        });
    for (auto& t : threads) t.join();
    std::set<Uuid> ids;
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error().display();
        ids.insert(*r);
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE journal_date = '2024-05-01'"), 1);
    // The board was made in the same transaction as the note, so it too exists once.
    EXPECT_EQ(boards_of_kind(owner, "journal"), 1);
}
