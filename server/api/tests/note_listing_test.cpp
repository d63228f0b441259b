#include "kuv/api/ops/note_listing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kuv/api/state.hpp"
#include "kuv/storage/query.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::api::AppState;
using kuv::api::Caller;
using kuv::api::ops::NoteListing;
using kuv::storage::testing::NoteRowsTest;

namespace {

class NoteListingTest : public NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        const Uuid owner = add_identity("owner");
        caller = Caller{owner, Uuid::new_v4(), owner.to_string(), std::nullopt};
        state = std::make_shared<const AppState>(AppState::Options{.pool = pool});
    }

    // A board of `count` notes in list order, written in one transaction, each with a snippet
    // of `snippet` bytes when given.
    std::vector<Uuid> board_of(std::size_t count, Uuid& board, std::size_t snippet = 0) {
        board = add_board(caller.identity_id);
        std::vector<Uuid> ids;
        EXPECT_TRUE(pool.run([&](Connection& c) -> Result<void> {
            auto tx = Transaction::begin(c);
            if (!tx) return std::unexpected(tx.error());
            for (std::size_t i = 0; i < count; ++i) {
                Note n = make_note(board, static_cast<int>(i));
                if (snippet > 0) n.content = Bytes(snippet, 'a');
                if (auto r = insert_note(c, n); !r) return r;
                ids.push_back(n.id);
            }
            return tx->commit();
        }));
        return ids;
    }

    Caller caller;
    std::shared_ptr<const AppState> state;
};

}  // namespace

// A list that may be answered whole is read once: notes deleted after the listing's read are
// still its notes as they were. A longer one, or one whose rows do not all fit, keeps only its
// first page of rows from that read and reads the rest again as they are made, so that a note
// deleted since is left out there.
TEST_F(NoteListingTest, OnlyAListThatMayBeAnsweredWholeKeepsMoreThanAPageFromItsRead) {
    const std::size_t whole = kuv::api::kWholeAnswer / NoteListing::kLeastRecordBytes;
    struct Case {
        const char* what;
        std::size_t notes;
        std::size_t snippet;  // 2 KB: rows past about the 400th do not fit
        std::size_t deleted;
        bool listed;
    } cases[] = {
        {"short list, past its first page", 600, 0, 500, true},
        {"short list of large rows, in its first page", 600, 2048, 200, true},
        {"short list of large rows, past its first page", 600, 2048, 300, false},
        {"short list of large rows, past the rows that fit", 600, 2048, 500, false},
        {"long list, in its first page", whole + 10, 0, 100, true},
        {"long list, past its first page", whole + 10, 0, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Uuid board;
        const std::vector<Uuid> ids = board_of(c.notes, board, c.snippet);
        auto listing = NoteListing::open(*state, caller, board);
        ASSERT_TRUE(listing) << listing.error().reason();
        ASSERT_EQ(listing->size(), c.notes);
        ASSERT_TRUE(pool.run(execute, "DELETE FROM notes WHERE id = ?", ids[c.deleted]));

        std::vector<std::string> want;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (c.listed || i != c.deleted) want.push_back(ids[i].to_string());
        std::vector<std::string> got;
        for (std::size_t at = 0; at < c.notes; at += 64) {
            auto records = listing->records(at, std::min(at + 64, c.notes));
            ASSERT_TRUE(records) << records.error().reason();
            for (const auto& m : *records) got.push_back(m.id);
        }
        EXPECT_EQ(got, want);
    }
}
