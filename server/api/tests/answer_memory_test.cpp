// The budget of answers held for their readers, and the pieces a long list is made of: no
// caller holds more than its share, its first hold included; a hold that shrinks wakes a list
// that waits for room, without anyone waiting on a thread; a whole answer past the whole-answer
// bound is held with its text or refused 503 with Retry-After and the JSON body; and a list of
// large records comes in pieces cut by bytes that join to the same text as the whole list
// written at once.
#include "kuv/api/answer_memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "kuv/api/handler.hpp"
#include "kuv/api/held_answer.hpp"
#include "kuv/api/streamed_answer.hpp"

namespace kuv::api {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kMB = 1024 * 1024;

// A wake that counts how often it fired.
std::shared_ptr<AnswerMemory::Wake> counting(std::atomic<int>& fired) {
    return std::make_shared<AnswerMemory::Wake>([&fired] { ++fired; });
}

TEST(AnswerMemory, NoCallerHoldsMoreThanItsShareItsFirstHoldIncluded) {
    struct Case {
        const char* what;
        std::size_t already;  // alice's hold before, 0 for none
        std::size_t asked;
        bool fits;
    } cases[] = {
        {"a first hold of the whole share", 0, 4 * kMB, true},
        {"a first hold past the share, the budget empty", 0, 4 * kMB + 1, false},
        {"a first hold of the whole budget", 0, 16 * kMB, false},
        {"a second hold within the share", 2 * kMB, 2 * kMB, true},
        {"a second hold past the share", 2 * kMB, 2 * kMB + 1, false},
        {"a small hold past the share, uncounted", 4 * kMB, kUncountedAnswerBytes - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto memory = std::make_shared<AnswerMemory>(16 * kMB, 4 * kMB);
        std::optional<AnswerMemory::Hold> before;
        if (c.already) before = memory->take("alice", c.already);
        ASSERT_EQ(c.already > 0, before.has_value());
        EXPECT_EQ(memory->take("alice", c.asked).has_value(), c.fits);
        EXPECT_EQ(memory->may_fit(c.asked), c.asked <= 4 * kMB || c.asked < kUncountedAnswerBytes);
        // Another caller's share is untouched by alice's.
        EXPECT_TRUE(memory->take("bob", 4 * kMB));
    }
}

TEST(AnswerMemory, AHoldGrowsAsItsRowsAreReadUntilTheShareRefusesIt) {
    auto memory = std::make_shared<AnswerMemory>(16 * kMB, 4 * kMB);
    auto hold = memory->take("alice", 0);
    ASSERT_TRUE(hold);
    EXPECT_TRUE(hold->grow_to(kMB / 2)) << "uncounted";
    EXPECT_TRUE(hold->grow_to(3 * kMB));
    EXPECT_FALSE(hold->grow_to(5 * kMB));
    EXPECT_EQ(hold->bytes(), 3 * kMB) << "a refused growth leaves the hold as it was";
    EXPECT_FALSE(memory->take("alice", 2 * kMB)) << "the 3 MB count against alice's share";
    hold->resize(kMB);
    EXPECT_TRUE(memory->take("alice", 2 * kMB));
}

TEST(AnswerMemory, AWaitingListIsWokenOnceAnotherHoldShrinksAndOnlyOnce) {
    auto memory = std::make_shared<AnswerMemory>(8 * kMB, 4 * kMB);
    auto first = memory->take("alice", 3 * kMB);
    ASSERT_TRUE(first && first->bytes() == 3 * kMB);
    EXPECT_FALSE(memory->take("alice", 3 * kMB)) << "past alice's share";
    auto bobs = memory->take("bob", 4 * kMB);
    EXPECT_TRUE(bobs) << "another identity's list fits meanwhile";

    std::atomic<int> fired{0};
    auto wake = counting(fired);
    memory->when_room("alice", 3 * kMB, wake);
    EXPECT_EQ(fired, 0);
    bobs.reset();  // others' room is not alice's
    EXPECT_EQ(fired, 0);
    first->resize(2 * kMB);
    EXPECT_EQ(fired, 0) << "still past the share";
    first->resize(kMB / 2);  // its reader has taken most of it
    EXPECT_EQ(fired, 1);
    first.reset();
    wake->fire();  // as the waiter's own timer would, later
    EXPECT_EQ(fired, 1);

    std::atomic<int> at_once{0};
    memory->when_room("alice", 3 * kMB, counting(at_once));
    EXPECT_EQ(at_once, 1) << "room there is wakes at once";
    EXPECT_TRUE(memory->take("alice", 3 * kMB));
}

// Text made ahead of a slow reader grows a small hold unchecked; past the uncounted size it
// counts, as any hold of that size would, until it is given back.
TEST(AnswerMemory, AHoldUnderTheUncountedSizeCostsNothingUntilItGrowsPastIt) {
    auto memory = std::make_shared<AnswerMemory>(4 * kMB, 4 * kMB);
    auto small = memory->take("alice", kUncountedAnswerBytes - 1);
    ASSERT_TRUE(small);
    small->resize(kUncountedAnswerBytes / 2);
    EXPECT_TRUE(memory->take("bob", 4 * kMB)) << "still uncounted";
    small->resize(3 * kMB);
    EXPECT_FALSE(memory->take("bob", 2 * kMB)) << "counted once grown past the uncounted size";
    small->resize(kUncountedAnswerBytes / 2);
    EXPECT_FALSE(memory->take("bob", 4 * kMB)) << "still counted, for what it keeps";
    EXPECT_TRUE(memory->take("bob", 3 * kMB));
    small.reset();
    EXPECT_TRUE(memory->take("bob", 4 * kMB));
}

// A state whose answer memory holds 8 MB, 4 MB a caller.
AppState::Options small_budget() {
    platform::Limits limits;
    limits.answer_memory = 8 * kMB;
    limits.answer_share = 4 * kMB;
    return AppState::Options{.limits = limits};
}

http::Request get_request(http::Method method = http::Method::get) {
    http::Request::Message m;
    m.method(method);
    m.target("/pages");
    return http::Request(std::move(m), {}, {});
}

TEST(HeldAnswer, AWholeAnswerPastTheBoundIsHeldWithItsTextOrRefused) {
    AppState state(small_budget());
    const std::string text(3 * kMB, 'x');
    auto req = get_request();

    http::Response held =
        held_whole_answer(state, "alice", req, http::json_response(http::Status::ok, text));
    EXPECT_EQ(held.status, http::Status::ok);
    EXPECT_EQ(held.whole_body(), text);
    EXPECT_FALSE(state.answer_memory->take("alice", 2 * kMB)) << "the text counts while held";

    http::Response refused =
        held_whole_answer(state, "alice", req, http::json_response(http::Status::ok, text));
    EXPECT_EQ(refused.status, http::Status::service_unavailable);
    EXPECT_EQ(refused.headers[http::beast_http::field::retry_after], "5");
    EXPECT_EQ(refused.headers[http::beast_http::field::content_type], "application/json");
    auto body = nlohmann::json::parse(refused.whole_body());
    EXPECT_EQ(body.at("code"), "internal");
    EXPECT_TRUE(body.at("message").get<std::string>().starts_with("unavailable"));

    held = http::Response{};  // sent: its text is given back
    EXPECT_TRUE(state.answer_memory->take("alice", 4 * kMB));
}

TEST(HeldAnswer, WhatNeedsNoHoldPassesAsItIs) {
    AppState state(small_budget());
    auto filled = state.answer_memory->take("alice", 4 * kMB);  // alice's share, all of it
    struct Case {
        const char* what;
        http::Method method;
        std::size_t size;
    } cases[] = {
        {"a GET up to the whole-answer bound", http::Method::get, kWholeAnswer},
        {"the answer to a write, whatever its size", http::Method::post, 2 * kMB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto req = get_request(c.method);
        auto r = held_whole_answer(state, "alice", req,
                                   http::json_response(http::Status::ok, std::string(c.size, 'y')));
        EXPECT_EQ(r.status, http::Status::ok);
        EXPECT_EQ(r.whole_body().size(), c.size);
    }
}

// Reads `rows` bytes of rows through held_read; whether the answer was made.
HandlerResult read_rows(const AppState& state, const http::Request& req, std::size_t rows,
                        bool& answered) {
    return held_read(
        state, "alice", req,
        [&](AnswerAdmission& admission) -> ApiResult<std::optional<int>> {
            if (!admission.admit(rows)) return std::nullopt;
            return 1;
        },
        [&](int, std::shared_ptr<AnswerLoad> load) -> HandlerResult {
            answered = true;
            EXPECT_EQ(load->hold.bytes(), rows);
            return http::empty_response(http::Status::ok);
        });
}

TEST(HeldAnswer, ARefusedReadIsBusyAtOncePastTheShareAndElseWaitsWithoutAThread) {
    auto options = small_budget();
    options.blocking = std::make_shared<platform::BlockingPool>(2);
    AppState state(std::move(options));
    boost::asio::io_context io;  // never run: only the room wakes the wait here
    http::Request::Message m;
    m.method(http::Method::get);
    http::Request req(std::move(m), {}, io.get_executor());
    auto filled = state.answer_memory->take("alice", 2 * kMB);

    bool answered = false;
    auto past = read_rows(state, req, 5 * kMB, answered);
    ASSERT_TRUE(past);
    EXPECT_FALSE(answered);
    EXPECT_FALSE(past->again) << "rows larger than a caller's share never fit";
    EXPECT_EQ(past->status, http::Status::service_unavailable);

    auto within = read_rows(state, req, 3 * kMB, answered);
    ASSERT_TRUE(within);
    EXPECT_FALSE(answered);
    ASSERT_TRUE(within->again) << "rows within the share wait for room";
    std::atomic<int> resumed{0};
    (*within->again)([&] { ++resumed; });
    EXPECT_EQ(resumed, 0);
    filled.reset();  // a reader took its answer
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(read_rows(state, req, 3 * kMB, answered));
    EXPECT_TRUE(answered);

    // Once the wait is over, a refusal is final.
    req.set_waiting_since(std::chrono::steady_clock::now() - kAnswerMemoryWait);
    auto bobs = state.answer_memory->take("bob", 4 * kMB);
    auto carols = state.answer_memory->take("carol", 4 * kMB);  // the budget, all of it
    auto late = read_rows(state, req, 3 * kMB, answered);
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->again);
    EXPECT_EQ(late->status, http::Status::service_unavailable);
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
