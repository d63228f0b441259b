// The budget of answers held for their readers, and the pieces a long list is made of: a hold
// that shrinks lets a waiting list in, one that nothing gives back leaves it refused at its time,
// and a list of large records comes in pieces cut by bytes that join to the same text as the
// whole list written at once.
#include "kuv/api/answer_memory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "routes/streamed_answer.hpp"

namespace kuv::api {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kMB = 1024 * 1024;

TEST(AnswerMemory, AListThatDoesNotFitGetsInOnceAnotherHoldShrinks) {
    auto memory = std::make_shared<AnswerMemory>(8 * kMB);  // a quarter: 2 MB
    auto first = memory->take("alice", 3 * kMB);
    ASSERT_TRUE(first && first->bytes() == 3 * kMB);
    EXPECT_FALSE(memory->take("alice", 3 * kMB)) << "past the quarter one identity may add";
    EXPECT_TRUE(memory->take("bob", 3 * kMB)) << "another identity's list fits meanwhile";
    EXPECT_FALSE(memory->wait_for_room("alice", 3 * kMB, std::chrono::steady_clock::now() + 50ms));

    auto waited = std::async(std::launch::async, [&] {
        return memory->wait_for_room("alice", 3 * kMB, std::chrono::steady_clock::now() + 30s);
    });
    first->resize(kMB / 2);  // its reader has taken most of it
    first->resize(0);
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(memory->take("alice", 3 * kMB));
}

TEST(AnswerMemory, AHoldUnderTheUncountedSizeCostsNothingWhateverItGrowsTo) {
    auto memory = std::make_shared<AnswerMemory>(4 * kMB);
    auto small = memory->take("alice", kUncountedAnswerBytes - 1);
    ASSERT_TRUE(small);
    small->resize(100 * kMB);
    EXPECT_TRUE(memory->take("bob", 4 * kMB));
}

std::vector<std::string> texts(std::size_t count, std::size_t size) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(size, char('a' + i % 26)));
    return out;
}

TEST(JsonArrayPieces, PiecesAreCutByBytesAndJoinToTheWholeList) {
    struct Case {
        const char* what;
        std::size_t count, size;
    } cases[] = {
        {"none", 0, 0},
        {"a few short records, one piece", 5, 10},
        {"a few records larger than a piece", 10, 100'000},
        {"many short records", 20'000, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto all = texts(c.count, c.size);
        NextPiece next = json_array_pieces(all.size(), [&](std::size_t begin, std::size_t end) {
            return std::vector<std::string>(all.begin() + begin, all.begin() + end);
        });
        std::string joined;
        for (bool more = true; more;) {
            std::string piece;
            auto r = next(piece);
            ASSERT_TRUE(r);
            more = *r;
            EXPECT_LE(piece.size(), kPiece + c.size + 4);
            joined += piece;
        }
        EXPECT_EQ(joined, json::write(all));
    }
}

}  // namespace
}  // namespace kuv::api
