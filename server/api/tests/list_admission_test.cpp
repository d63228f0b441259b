// What opening a list admits to its answer's load, whatever the list: an empty one is admitted
// as any other, its answer taking its room for text with it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "caller_rows.hpp"
#include "kuv/api/answer_admission.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/api/ops/note_listing.hpp"

namespace kuv::api {
namespace {

class ListAdmission : public testing::CallerRowsTest {};

// Each case opens its list through a fresh admission, checks what the load then holds, and reads
// the answer to its end.
TEST_F(ListAdmission, AnEmptyListTakesItsAnswersRoomForText) {
    const storage::Uuid board = add_board(caller.identity_id);
    const storage::Uuid note = add_note(board);
    const storage::Uuid block = add_block(note);
    using Open = std::function<ApiResult<std::optional<ListAnswer>>(AnswerAdmission&)>;
    struct Case {
        const char* what;
        Open open;
    } cases[] = {
        {"an empty board's notes, a list that keeps rows",
         [&](AnswerAdmission& a) {
             // Makes a new board, since the one above already has a note and would not give an
             // empty list.
             return ops::open_board_notes(*state, caller, add_board(caller.identity_id), a,
                                          ListForm::json);
         }},
        {"a block without versions, a list read by id",
         [&](AnswerAdmission& a) {
             return ops::open_block_versions(*state, caller, block, a, ListForm::json);
         }},
    };
    for (const auto& c : cases) {
        AnswerAdmission admission(*state, caller);
        auto answer = c.open(admission);
        // The result may carry an error or an empty optional, so both layers are checked before
        // the answer is used.
        ASSERT_TRUE(answer && *answer) << c.what;
        EXPECT_TRUE(admission.load()->admitted()) << c.what;
        // An exact match: with no rows to keep, the room for text is all that the load holds.
        EXPECT_EQ(admission.load()->held(), kTextRoom) << c.what;
        std::string text;
        // One call writes both brackets and returns false, so no further piece follows.
        auto more = (*answer)->pieces(text);
        ASSERT_TRUE(more) << c.what;
        EXPECT_FALSE(*more) << c.what;
        EXPECT_EQ(text, "[]") << c.what;
    }
}

}  // namespace
}  // namespace kuv::api
