// What the backlinks' first read holds while it reads: the links are looked at as they are read,
// each kept as a row or as an id.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "caller_rows.hpp"
#include "heap_count.hpp"
#include "kuv/api/answer_admission.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/query.hpp"

using namespace kuv::storage;
using kuv::api::AnswerAdmission;
using kuv::api::AppState;
using kuv::api::Caller;
using kuv::api::ListForm;
using kuv::api::testing::HeapCount;

namespace {

class FirstReadMemory : public kuv::api::testing::CallerRowsTest {
  protected:
    void SetUp() override {
        CallerRowsTest::SetUp();
        board = add_board(caller.identity_id);
    }

    // A note that `links` blocks of another note of the owner link to, one link each. Their ids
    // follow one another after a random prefix.
    Uuid linked_note(int links) {
        const Uuid target = add_note(board), source = add_note(board, 1);
        const std::string uuid =
            "(SELECT p || '-' || printf('%04x-4%03x-8%03x-%012x', i / 4096, i % 4096, i % 4096, i) "
            "FROM (SELECT lower(hex(randomblob(4))) AS p))";
        auto blocks = pool.run(
            execute,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
            "created_at, updated_at) SELECT " +
                uuid + ", ?, NULL, i, 'text', x'00', ?, ? FROM n",
            links, source, at(0), at(0));
        EXPECT_TRUE(blocks) << blocks.error().display();
        auto linked = pool.run(
            execute,
            "WITH ids(b, i) AS (SELECT id, rowid FROM blocks WHERE note_id = ?) "
            "INSERT INTO block_links (id, source_block_id, target_kind, target_id, link_kind, "
            "created_at) SELECT " +
                uuid + ", b, 'note', ?, 'page_ref', ? FROM ids",
            source, target.to_string(), at(1));
        EXPECT_TRUE(linked) << linked.error().display();
        return target;
    }

    Uuid board;
};

}  // namespace

// A list too long to be answered whole keeps a head's worth of its links from the first read and
// the rest as ids: at no time does that read hold all its links as rows, let alone twice (read
// whole, then copied into the rows kept).
TEST_F(FirstReadMemory, ALongListOfBacklinksIsNeverHeldWhole) {
    for (int links : {30000, 60000}) {
        const Uuid target = linked_note(links);
        AnswerAdmission admission(*state, caller);
        std::size_t peak = 0;
        auto answer = [&] {
            HeapCount count;
            auto opened = kuv::api::ops::open_note_backlinks(*state, caller, target, admission,
                                                             ListForm::json);
            peak = count.peak();
            return opened;
        }();
        ASSERT_TRUE(answer && *answer) << links;
        EXPECT_LT(peak, links * sizeof(Backlink)) << links << " links";
    }
}
