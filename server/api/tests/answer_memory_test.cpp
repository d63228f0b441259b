// The budget of answers held for their readers: no caller holds more than its share, every answer
// counted from its first byte; a hold that shrinks wakes a list that waits for room, without
// anyone waiting on a thread; an answer's load counts its lists' rows and its text; a caller's
// whole answer is held with its text or refused 503 with Retry-After and the JSON body.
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
#include "kuv/api/list_answer.hpp"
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
        {"the least hold past the share", 4 * kMB, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto memory = std::make_shared<AnswerMemory>(16 * kMB, 4 * kMB);
        std::optional<AnswerMemory::Hold> before;
        if (c.already) before = memory->take("alice", c.already);
        ASSERT_EQ(c.already > 0, before.has_value());
        EXPECT_EQ(memory->take("alice", c.asked).has_value(), c.fits);
        EXPECT_EQ(memory->may_fit(c.asked), c.asked <= 4 * kMB);
        // Another caller's share is untouched by alice's.
        EXPECT_TRUE(memory->take("bob", 4 * kMB));
    }
}

TEST(AnswerMemory, AHoldGrowsAsItsRowsAreReadUntilTheShareRefusesIt) {
    auto memory = std::make_shared<AnswerMemory>(16 * kMB, 4 * kMB);
    auto hold = memory->take("alice", 0);
    ASSERT_TRUE(hold);
    EXPECT_TRUE(hold->grow_to(kMB / 2));
    EXPECT_TRUE(hold->grow_to(3 * kMB));
    EXPECT_FALSE(hold->grow_to(5 * kMB));
    EXPECT_EQ(hold->bytes(), 3 * kMB) << "a refused growth leaves the hold as it was";
    EXPECT_FALSE(memory->take("alice", 2 * kMB)) << "the 3 MB count against alice's share";
    hold->shrink_to(kMB);
    EXPECT_TRUE(memory->take("alice", 2 * kMB));
    hold->force_to(5 * kMB);  // the answer of a write already done
    EXPECT_EQ(memory->held_by("alice"), 5 * kMB);
    EXPECT_FALSE(memory->take("alice", 1));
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
    first->shrink_to(2 * kMB);
    EXPECT_EQ(fired, 0) << "still past the share";
    first->shrink_to(kMB / 2);  // its reader has taken most of it
    EXPECT_EQ(fired, 1);
    first.reset();
    wake->fire();  // as the waiter's own timer would, later
    EXPECT_EQ(fired, 1);

    std::atomic<int> at_once{0};
    memory->when_room("alice", 3 * kMB, counting(at_once));
    EXPECT_EQ(at_once, 1) << "room there is wakes at once";
    EXPECT_TRUE(memory->take("alice", 3 * kMB));
}

// Many answers of one caller, each keeping a few hundred KB for a slow reader: together they hold
// no more than its share, however many there are, and another caller is answered meanwhile.
TEST(AnswerLoad, OneCallersManyAnswersTogetherStayWithinItsShare) {
    auto memory = std::make_shared<AnswerMemory>(16 * kMB, 4 * kMB);
    std::vector<AnswerAdmission> answers;
    std::size_t admitted = 0;
    for (int i = 0; i < 200; ++i) {
        answers.emplace_back(memory, "alice");
        admitted += answers.back().admit(300 * 1024);
    }
    EXPECT_EQ(admitted, 4 * kMB / (300 * 1024 + kTextRoom));
    EXPECT_LE(memory->held_by("alice"), 4 * kMB);
    EXPECT_GT(answers.back().refused(), 300u * 1024);
    EXPECT_TRUE(memory->take("bob", 4 * kMB));
}

// An answer keeps its rows' reservation and the room of two pieces of text while it makes text;
// text made further ahead grows it only where the share has room; once all is made only the text
// that waits counts, down to nothing.
TEST(AnswerLoad, AnAnswerCountsItsRowsAndItsTextFromTheFirstByte) {
    auto memory = std::make_shared<AnswerMemory>(16 * kMB, 4 * kMB);
    AnswerAdmission admission(memory, "alice");
    const auto& load = admission.load();
    EXPECT_EQ(load->held(), 0u);
    ASSERT_TRUE(admission.admit(kMB));
    EXPECT_EQ(load->held(), kMB + kTextRoom);
    ASSERT_TRUE(admission.admit(kMB)) << "a second list of the same answer";
    EXPECT_EQ(load->held(), 2 * kMB + kTextRoom);
    EXPECT_TRUE(load->room_for_text(kTextRoom)) << "the room kept for its text";
    EXPECT_TRUE(load->room_for_text(kMB));
    load->keep_text(kMB);
    EXPECT_EQ(memory->held_by("alice"), 3 * kMB);
    EXPECT_FALSE(load->room_for_text(2 * kMB + 1)) << "past the share";
    load->keep_text(0);
    EXPECT_EQ(load->held(), 2 * kMB + kTextRoom) << "never below its room while it makes text";
    load->rows_done(kMB);
    EXPECT_EQ(load->held(), kMB + kTextRoom);
    load->rows_done(kMB);
    load->made_all();
    EXPECT_EQ(load->held(), 0u);
    load->keep_text(5 * kMB);  // text made whole already: counted as it is
    EXPECT_EQ(memory->held_by("alice"), 5 * kMB);
    load->keep_text(0);
    EXPECT_EQ(memory->held_by("alice"), 0u);
}

// The lists of one answer's requests, one after another (a batch's calls): a list admitted while
// the answer makes text takes room beside that text, and each request's refusal is its own, none
// once a list that keeps fewer rows fits instead.
TEST(AnswerLoad, ListsOfOneAnswerAdmittedOneAfterAnotherEachCountWhatTheyKeep) {
    auto memory = std::make_shared<AnswerMemory>(16 * kMB, 4 * kMB);
    AnswerAdmission admission(memory, "alice");
    const auto& load = admission.load();
    ASSERT_TRUE(admission.admit(kMB));
    load->rows_done(kMB);  // the first list is text now
    ASSERT_TRUE(load->room_for_text(kMB + kTextRoom));
    ASSERT_TRUE(admission.admit(kMB)) << "the next call's list";
    EXPECT_EQ(memory->held_by("alice"), 2 * kMB + kTextRoom) << "beside the text made";
    EXPECT_FALSE(admission.admit(2 * kMB));
    EXPECT_EQ(admission.refused(), 4 * kMB + kTextRoom);
    ASSERT_TRUE(admission.admit(kMB / 2)) << "fewer of its rows kept";
    EXPECT_EQ(admission.refused(), 0u);
    EXPECT_FALSE(admission.admit(2 * kMB));
    admission.next_request();
    EXPECT_EQ(admission.refused(), 0u) << "the next request's own";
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

// Every answer of a caller counts from its first byte: a read's, however short, is refused once
// the share is full, and one larger than the share is a 500 naming the limit, with no Retry-After;
// the answer of a write is counted all the same, never refused.
TEST(HeldAnswer, EveryAnswerCountsFromItsFirstByte) {
    AppState state(small_budget());
    auto filled = state.answer_memory->take("alice", 4 * kMB);  // alice's share, all of it
    auto req = get_request();
    auto short_read =
        held_whole_answer(state, "alice", req, http::json_response(http::Status::ok, "[]"));
    EXPECT_EQ(short_read.status, http::Status::service_unavailable);
    auto write = get_request(http::Method::post);
    auto written = held_whole_answer(
        state, "alice", write, http::json_response(http::Status::ok, std::string(2 * kMB, 'y')));
    EXPECT_EQ(written.status, http::Status::ok);
    EXPECT_EQ(written.whole_body().size(), 2 * kMB);
    EXPECT_EQ(state.answer_memory->held_by("alice"), 6 * kMB);
    filled.reset();
    auto too_large = held_whole_answer(
        state, "alice", req, http::json_response(http::Status::ok, std::string(5 * kMB, 'z')));
    EXPECT_EQ(too_large.status, http::Status::internal_server_error);
    EXPECT_FALSE(too_large.headers.count(http::beast_http::field::retry_after));
    EXPECT_TRUE(nlohmann::json::parse(too_large.whole_body())
                    .at("message")
                    .get<std::string>()
                    .ends_with(kWholeAnswerShareMessage));
}

// Opens a list that keeps `rows` bytes through answer_list; whether it was answered.
HandlerResult read_rows(const AppState& state, const http::Request& req, std::size_t rows,
                        bool& answered) {
    const Caller alice{platform::Uuid::new_v4(), platform::Uuid::new_v4(), "alice", std::nullopt};
    return answer_list(state, alice, req,
                       [&](AnswerAdmission& admission) -> ApiResult<std::optional<ListAnswer>> {
                           if (!admission.admit(rows)) return std::nullopt;
                           answered = true;
                           EXPECT_EQ(admission.load()->held(), rows + kTextRoom);
                           return ListAnswer{[](std::string& out) -> ApiResult<bool> {
                                                 out += "[]";
                                                 return false;
                                             },
                                             kWholeAnswer};
                       });
}

TEST(HeldAnswer, ARefusedListWaitsWithoutAThreadAndIsBusyOnceTheWaitIsOver) {
    auto options = small_budget();
    options.blocking = std::make_shared<platform::BlockingPool>(2);
    AppState state(std::move(options));
    boost::asio::io_context io;  // never run: only the room wakes the wait here
    http::Request::Message m;
    m.method(http::Method::get);
    http::Request req(std::move(m), {}, io.get_executor());
    auto filled = state.answer_memory->take("alice", 2 * kMB);

    bool answered = false;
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

}  // namespace
}  // namespace kuv::api
