// A board's note list opened for its answer: what its first read keeps and what it reads again,
// what it is admitted for and how long that stays counted, and a list that can never fit.
#include "kuv/api/ops/note_listing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kuv/api/ops/row_pages.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/query.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::api::AnswerAdmission;
using kuv::api::AppState;
using kuv::api::Caller;
using kuv::api::ListAnswer;
using kuv::api::ListForm;
using kuv::storage::testing::NoteRowsTest;

namespace {

class NoteListingTest : public NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        const Uuid owner = add_identity("owner");
        caller = Caller{owner, Uuid::new_v4(), owner.to_string(), std::nullopt};
        ASSERT_TRUE(pool.run(execute,
                             "INSERT INTO devices (id, identity_id, pub_key_x25519, "
                             "pub_key_ed25519, name, last_seen) VALUES (?, ?, '', '', 'd', ?)",
                             caller.device_id, owner, at(0)));
        with_limits({});
    }

    void with_limits(kuv::platform::Limits limits) {
        state = std::make_shared<const AppState>(AppState::Options{.pool = pool, .limits = limits});
    }

    // A board of `count` notes in list order, written in one transaction, each with content of
    // `snippet` bytes when given.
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

    kuv::api::ApiResult<std::optional<ListAnswer>> open(const Uuid& board,
                                                        AnswerAdmission& admission) {
        return kuv::api::ops::open_board_notes(*state, caller, board, admission, ListForm::json);
    }

    // The ids the answer lists, its pieces made one by one.
    static std::vector<std::string> ids_of(ListAnswer& answer) {
        std::string text;
        for (bool more = true; more;) {
            auto r = answer.pieces(text);
            EXPECT_TRUE(r) << r.error().reason();
            if (!r) return {};
            more = *r;
        }
        std::vector<std::string> out;
        for (const auto& m : nlohmann::json::parse(text)) out.push_back(m.at("id"));
        return out;
    }

    Caller caller;
    std::shared_ptr<const AppState> state;
};

}  // namespace

// The first notes are kept as the list's first read gave them, those of the text made at once: a
// note deleted after that read is still listed there, as one read whole lists it. That is about a
// whole answer's bytes of a list that may be answered whole (fewer than 4,194 notes), the head's
// (about 600 of these notes) of a longer one. The rest are read again a page at a time as the
// answer gets to them, so a note deleted since is left out there.
TEST_F(NoteListingTest, TheFirstRowsAreOneViewAndTheRestAreReadAgain) {
    struct Case {
        const char* what;
        std::size_t notes;
        std::size_t snippet;  // 2 KB: about the first 400 are kept
        std::size_t deleted;
        bool listed;
    } cases[] = {
        {"a short list, all kept", 600, 0, 500, true},
        {"large rows, among those kept", 600, 2048, 10, true},
        {"large rows, past those kept", 600, 2048, 590, false},
        {"a list that may be whole, past its head", 3000, 0, 2000, true},
        {"a long list, among those kept", 5000, 0, 10, true},
        {"a long list, past its head", 5000, 0, 1000, false},
        {"a long list, past those kept", 5000, 0, 4990, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Uuid board;
        const std::vector<Uuid> ids = board_of(c.notes, board, c.snippet);
        AnswerAdmission admission(*state, caller);
        auto answer = open(board, admission);
        ASSERT_TRUE(answer) << answer.error().reason();
        ASSERT_TRUE(*answer) << admission.refused() << " refused, held "
                             << state->answer_memory->held_by(caller.identity);
        ASSERT_TRUE(pool.run(execute, "DELETE FROM notes WHERE id = ?", ids[c.deleted]));

        std::vector<std::string> want;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (c.listed || i != c.deleted) want.push_back(ids[i].to_string());
        EXPECT_EQ(ids_of(**answer), want);
    }
}

// A list is admitted for all it keeps (its ids, its kept rows or a page, its flags) and the room
// of its text, counted in the caller's share from the open: its kept rows until they are handed
// out, the rest until its last row is made into text, or it is dropped; the admission of a second
// list adds to the first's. A list that cannot be answered whole keeps the rows of its head alone,
// however much room the caller's share has: its reader takes the rest at its own pace.
TEST_F(NoteListingTest, AListStaysCountedForAllItKeepsUntilItsRowsAreWritten) {
    Uuid board;
    board_of(5000, board);
    AnswerAdmission admission(*state, caller);
    auto answer = open(board, admission);
    ASSERT_TRUE(answer && *answer);
    const std::size_t held = admission.load()->held();
    // 5,000 notes of 250 bytes of text at least are more than a whole answer: the rows of the
    // head are kept, within a row of it (a row of these takes 430 bytes kept, so that 609 are
    // kept and the rest listed as ids, with a row for each of their 29 pages).
    constexpr std::size_t kKept = kuv::api::kAhead / 430;
    constexpr std::size_t kListed = (5000 - kKept) * sizeof(Uuid) + 5000;  // ids and flags
    EXPECT_GE(held, kListed + kKept * 430 + kuv::api::kTextRoom);
    EXPECT_LE(held, kListed + kuv::api::kAhead + kuv::api::kTextRoom + 29 * 64)
        << "rows kept past the head";
    EXPECT_EQ(state->answer_memory->held_by(caller.identity), held);

    auto second = open(board, admission);
    ASSERT_TRUE(second && *second);
    const std::size_t both = admission.load()->held();
    EXPECT_EQ(both, 2 * held - kuv::api::kTextRoom) << "one room for the answer's text";

    // The rows kept from the first read are given back once handed out; the ids stay counted
    // until the last row is written.
    const std::size_t later = both - held;  // the second list's rows
    std::size_t least = both;
    std::string text;
    for (bool more = true; more;) {
        text.clear();
        auto r = (**answer).pieces(text);
        ASSERT_TRUE(r);
        more = *r;
        const std::size_t now = admission.load()->held();
        least = std::min(least, now);
        EXPECT_LE(now, both);
        if (more)
            EXPECT_GE(now, later + kuv::api::kTextRoom + kListed)
                << "ids given back before their rows were written";
    }
    EXPECT_LT(least + kKept * 430 / 2, both) << "the kept rows were not given back";
    EXPECT_EQ(admission.load()->held(), later + kuv::api::kTextRoom)
        << "the first list's rows were given back";
    EXPECT_EQ(state->answer_memory->held_by(caller.identity), later + kuv::api::kTextRoom);
    second->reset();  // dropped before its end, as a list whose page failed is
    EXPECT_EQ(admission.load()->held(), kuv::api::kTextRoom)
        << "a list dropped unwritten gives its rows back";
}

// A list whose kept rows do not fit beside the caller's other answers keeps a page of them and
// reads the rest again; one that does not fit even so is refused for now (none, its refused()
// what did not fit); one that could never fit fails naming the limit to raise.
TEST_F(NoteListingTest, AListThatDoesNotFitKeepsLessOrIsRefusedAndOneThatNeverFitsFails) {
    constexpr std::size_t kMB = 1024 * 1024;
    kuv::platform::Limits limits;
    limits.answer_memory = 4 * kMB;
    limits.answer_share = 2 * kMB;
    limits.answer_kept = kMB;
    limits.answer_floor = 64 * 1024;
    with_limits(limits);
    Uuid board;
    const std::vector<Uuid> ids = board_of(2000, board);
    {
        auto others = state->answer_memory->take(kuv::api::answer_holder(caller), kMB);
        ASSERT_TRUE(others);
        AnswerAdmission admission(*state, caller);
        auto answer = open(board, admission);
        ASSERT_TRUE(answer && *answer) << "admitted with a page of kept rows";
        EXPECT_EQ(admission.refused(), 0u) << "nothing left to wait for";
        EXPECT_LT(admission.load()->held(), kMB);
        ASSERT_TRUE(pool.run(execute, "DELETE FROM notes WHERE id = ?", ids[1000]));
        EXPECT_EQ(ids_of(**answer).size(), 1999u) << "rows past a page are read again";
    }
    auto others = state->answer_memory->take(kuv::api::answer_holder(caller), 2 * kMB - 100 * 1024);
    ASSERT_TRUE(others);
    AnswerAdmission admission(*state, caller);
    auto refused = open(board, admission);
    ASSERT_TRUE(refused) << refused.error().reason();
    EXPECT_FALSE(*refused);
    EXPECT_GT(admission.refused(), 100u * 1024);
    EXPECT_TRUE(state->answer_memory->may_fit(admission.refused()));
    EXPECT_EQ(state->answer_memory->held_by(caller.identity), 2 * kMB - 100 * 1024)
        << "a refused list holds nothing";
    others.reset();

    limits.answer_share = 256 * 1024;
    with_limits(limits);
    AnswerAdmission never(*state, caller);
    auto failed = open(board, never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status(), 500);
    EXPECT_EQ(failed.error().reason(), kuv::api::kAnswerShareMessage);
}
