// The budget of answers held for their readers: no caller holds more than its share, every answer
// counted from its first byte; the identities of one network share one share, and a caller under
// its floor is admitted whatever the others hold, the budget never past its total; a hold that
// shrinks wakes a list that waits for room, without anyone waiting on a thread; an answer's load
// counts its lists' rows and its text; a caller's whole answer is held with its text or refused
// 503 with Retry-After and the JSON body.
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

// Callers made without a request, each a network of its own.
const AnswerHolder kAlice = AnswerHolder::alone("alice");
const AnswerHolder kBob = AnswerHolder::alone("bob");
const AnswerHolder kCarol = AnswerHolder::alone("carol");

// A budget of `total` with `share` a caller, 1 MB kept for callers under a floor of 256 KiB.
std::shared_ptr<AnswerMemory> budget(std::size_t total, std::size_t share) {
    return std::make_shared<AnswerMemory>(
        AnswerMemory::Limits{.total = total, .share = share, .kept = kMB, .floor = kMB / 4});
}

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
        auto memory = budget(16 * kMB, 4 * kMB);
        std::optional<AnswerMemory::Hold> before;
        if (c.already) before = memory->take(kAlice, c.already);
        ASSERT_EQ(c.already > 0, before.has_value());
        EXPECT_EQ(memory->take(kAlice, c.asked).has_value(), c.fits);
        EXPECT_EQ(memory->may_fit(c.asked), c.asked <= 4 * kMB);
        // Another caller's share is untouched by alice's.
        EXPECT_TRUE(memory->take(kBob, 4 * kMB));
    }
}

TEST(AnswerMemory, AHoldGrowsAsItsRowsAreReadUntilTheShareRefusesIt) {
    auto memory = budget(16 * kMB, 4 * kMB);
    auto hold = memory->take(kAlice, 0);
    ASSERT_TRUE(hold);
    EXPECT_TRUE(hold->grow_to(kMB / 2));
    EXPECT_TRUE(hold->grow_to(3 * kMB));
    EXPECT_FALSE(hold->grow_to(5 * kMB));
    EXPECT_EQ(hold->bytes(), 3 * kMB) << "a refused growth leaves the hold as it was";
    EXPECT_FALSE(memory->take(kAlice, 2 * kMB)) << "the 3 MB count against alice's share";
    hold->shrink_to(kMB);
    EXPECT_TRUE(memory->take(kAlice, 2 * kMB));
    hold->force_to(5 * kMB);  // the answer of a write already done
    EXPECT_EQ(memory->held_by("alice"), 5 * kMB);
    EXPECT_FALSE(memory->take(kAlice, 1));
}

TEST(AnswerMemory, AWaitingListIsWokenOnceAnotherHoldShrinksAndOnlyOnce) {
    auto memory = budget(8 * kMB, 4 * kMB);
    auto first = memory->take(kAlice, 3 * kMB);
    ASSERT_TRUE(first && first->bytes() == 3 * kMB);
    EXPECT_FALSE(memory->take(kAlice, 3 * kMB)) << "past alice's share";
    auto bobs = memory->take(kBob, 4 * kMB);
    EXPECT_TRUE(bobs) << "another identity's list fits meanwhile";

    std::atomic<int> fired{0};
    auto wake = counting(fired);
    memory->when_room(kAlice, 3 * kMB, wake);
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
    memory->when_room(kAlice, 3 * kMB, counting(at_once));
    EXPECT_EQ(at_once, 1) << "room there is wakes at once";
    EXPECT_TRUE(memory->take(kAlice, 3 * kMB));
}

// Identities of one network hold one share together, but for what each holds under its floor;
// another network's share is its own; a list waiting for room is woken by the same rule.
TEST(AnswerMemory, TheIdentitiesOfOneNetworkShareOneShareButForTheirFloors) {
    auto memory = std::make_shared<AnswerMemory>(AnswerMemory::Limits{
        .total = 16 * kMB, .share = 4 * kMB, .kept = 2 * kMB, .floor = kMB / 2});
    const auto of_n = [](const char* identity) { return AnswerHolder{identity, "192.0.2.0/24"}; };
    auto first = memory->take(of_n("a1"), 3 * kMB);
    ASSERT_TRUE(first);
    auto second = memory->take(of_n("a2"), kMB);
    ASSERT_TRUE(second) << "the network's share, all of it";
    EXPECT_FALSE(memory->take(of_n("a3"), kMB)) << "past its floor, the network past its share";
    auto floor = memory->take(of_n("a3"), kMB / 2);
    EXPECT_TRUE(floor) << "within its floor, whatever its network holds";
    EXPECT_FALSE(memory->take(of_n("a3"), 1)) << "one byte past its floor";
    EXPECT_EQ(memory->held_by_network("192.0.2.0/24"), 4 * kMB + kMB / 2);
    EXPECT_TRUE(memory->take({"b", "198.51.100.0/24"}, 4 * kMB)) << "another network's share";
    EXPECT_TRUE(memory->take({"a1", "198.51.100.0/24"}, kMB / 2))
        << "a1 from elsewhere: its own share has room";

    std::atomic<int> fired{0};
    auto wake = counting(fired);
    memory->when_room(of_n("a4"), kMB, wake);
    second.reset();  // 3.5 MB left to the network: still too much for 1 MB more
    EXPECT_EQ(fired, 0);
    first->shrink_to(2 * kMB);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(memory->take(of_n("a4"), kMB));
}

// The kept part is left by every hold past a floor, however many networks hold; callers under
// their floor take it, the total included, and nobody past that. A caller alone at the defaults
// is held back by its share only.
TEST(AnswerMemory, HoldsPastAFloorLeaveTheKeptPartAndNoHoldPassesTheTotal) {
    auto memory = std::make_shared<AnswerMemory>(AnswerMemory::Limits{
        .total = 12 * kMB, .share = 4 * kMB, .kept = 2 * kMB, .floor = kMB / 2});
    std::vector<AnswerMemory::Hold> holds;
    const auto taken = [&](const AnswerHolder& who, std::size_t bytes) {
        auto hold = memory->take(who, bytes);
        if (hold) holds.push_back(std::move(*hold));
        return hold.has_value();
    };
    EXPECT_TRUE(taken({"n1", "n1"}, 4 * kMB));
    EXPECT_TRUE(taken({"n2", "n2"}, 4 * kMB));
    EXPECT_FALSE(taken({"n3", "n3"}, 4 * kMB)) << "into the kept part";
    EXPECT_TRUE(taken({"n3", "n3"}, 2 * kMB)) << "up to it";
    EXPECT_FALSE(taken({"n3", "n3"}, 1));
    EXPECT_FALSE(taken({"n4", "n4"}, kMB)) << "past a floor, nothing left outside the kept part";
    for (const char* light : {"l1", "l2", "l3", "l4"})
        EXPECT_TRUE(taken({light, "n1"}, kMB / 2)) << light << ", under its floor";
    EXPECT_FALSE(taken({"l5", "n5"}, 1)) << "the total, all of it";
    std::size_t held = 0;
    for (const auto& h : holds) held += h.bytes();
    EXPECT_EQ(held, 12 * kMB);

    constexpr auto& limits = platform::kDefaultLimits;
    auto defaults =
        std::make_shared<AnswerMemory>(AnswerMemory::Limits{.total = limits.answer_memory,
                                                            .share = limits.answer_share,
                                                            .kept = limits.answer_kept,
                                                            .floor = limits.answer_floor});
    EXPECT_FALSE(defaults->take(kAlice, limits.answer_share + 1));
    EXPECT_TRUE(defaults->take(kAlice, limits.answer_share)) << "a caller alone, its whole share";
}

// The slow readers of others, as many as their shares and the budget take, each of a list of
// 41,000 blocks (its ids, a page and the room of its text, then the text made ahead of it):
// another identity that holds nothing, of their own address or not, is admitted at once for two
// small lists at the server's default limits, and the budget stays within its total.
TEST(AnswerLoad, ACallerThatHoldsLittleIsAdmittedBesideOthersSlowReadersAtTheDefaultLimits) {
    constexpr auto& limits = platform::kDefaultLimits;
    constexpr std::size_t kPage = limits.answer_piece;
    constexpr std::size_t kLongList = 41000 * 16 + kPage;
    constexpr std::size_t kSmallList = 20 * 17 + kPage;  // 20 notes: their ids and a page
    const std::string kOwn = "127.0.0.0/24";
    struct Case {
        const char* what;
        int identities;
        int readers;  // each
        std::vector<std::string> networks;
    } cases[] = {
        {"3 identities x 24 readers of its address", 3, 24, {kOwn}},
        {"8 x 16 of its address", 8, 16, {kOwn}},
        {"24 x 4 of its address", 24, 4, {kOwn}},
        {"3 x 24 of three other networks", 3, 24, {"127.0.1.0/24", "127.0.2.0/24", "127.0.3.0/24"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto memory =
            std::make_shared<AnswerMemory>(AnswerMemory::Limits{.total = limits.answer_memory,
                                                                .share = limits.answer_share,
                                                                .kept = limits.answer_kept,
                                                                .floor = limits.answer_floor});
        std::vector<AnswerAdmission> readers;
        for (int i = 0; i < c.identities; ++i) {
            const AnswerHolder holder{"identity " + std::to_string(i),
                                      c.networks[i % c.networks.size()]};
            for (int r = 0; r < c.readers; ++r) readers.emplace_back(memory, holder);
        }
        std::size_t admitted = 0;
        for (auto& reader : readers) admitted += reader.admit(kLongList);
        for (auto& reader : readers)
            if (reader.load()->admitted()) reader.load()->room_for_text(2 * kTextRoom);
        std::size_t held = 0;
        for (const auto& reader : readers) held += reader.load()->held();
        EXPECT_GT(admitted, 0u);
        EXPECT_LT(admitted, readers.size()) << "the others hold all they may";
        EXPECT_LE(held, limits.answer_memory);
        for (const auto& network : c.networks)
            EXPECT_LE(memory->held_by_network(network), limits.answer_share)
                << network << ": their lists are past a floor, so within one share";

        AnswerAdmission list(memory, AnswerHolder{"v", kOwn});
        AnswerAdmission titles(memory, AnswerHolder{"v", kOwn});
        EXPECT_TRUE(list.admit(kSmallList));
        EXPECT_TRUE(titles.admit(kSmallList));
        EXPECT_LE(held + list.load()->held() + titles.load()->held(), limits.answer_memory);
    }
}

// Many answers of one caller, each keeping a few hundred KB for a slow reader: together they hold
// no more than its share, however many there are, and another caller is answered meanwhile.
TEST(AnswerLoad, OneCallersManyAnswersTogetherStayWithinItsShare) {
    auto memory = budget(16 * kMB, 4 * kMB);
    std::vector<AnswerAdmission> answers;
    std::size_t admitted = 0;
    for (int i = 0; i < 200; ++i) {
        answers.emplace_back(memory, kAlice);
        admitted += answers.back().admit(300 * 1024);
    }
    EXPECT_EQ(admitted, 4 * kMB / (300 * 1024 + kTextRoom));
    EXPECT_LE(memory->held_by("alice"), 4 * kMB);
    EXPECT_GT(answers.back().refused(), 300u * 1024);
    EXPECT_TRUE(memory->take(kBob, 4 * kMB));
}

// An answer keeps its rows' reservation and the room of two pieces of text while it makes text;
// text made further ahead grows it only where the share has room; once all is made only the text
// that waits counts, down to nothing.
TEST(AnswerLoad, AnAnswerCountsItsRowsAndItsTextFromTheFirstByte) {
    auto memory = budget(16 * kMB, 4 * kMB);
    AnswerAdmission admission(memory, kAlice);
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
    auto memory = budget(16 * kMB, 4 * kMB);
    AnswerAdmission admission(memory, kAlice);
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

// A state whose answer memory holds 8 MB, 4 MB a caller, 1 MB kept for callers under 256 KiB.
AppState::Options small_budget() {
    platform::Limits limits;
    limits.answer_memory = 8 * kMB;
    limits.answer_share = 4 * kMB;
    limits.answer_kept = kMB;
    limits.answer_floor = kMB / 4;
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
        held_whole_answer(state, kAlice, req, http::json_response(http::Status::ok, text));
    EXPECT_EQ(held.status, http::Status::ok);
    EXPECT_EQ(held.whole_body(), text);
    EXPECT_FALSE(state.answer_memory->take(kAlice, 2 * kMB)) << "the text counts while held";

    http::Response refused =
        held_whole_answer(state, kAlice, req, http::json_response(http::Status::ok, text));
    EXPECT_EQ(refused.status, http::Status::service_unavailable);
    EXPECT_EQ(refused.headers[http::beast_http::field::retry_after], "5");
    EXPECT_EQ(refused.headers[http::beast_http::field::content_type], "application/json");
    auto body = nlohmann::json::parse(refused.whole_body());
    EXPECT_EQ(body.at("code"), "internal");
    EXPECT_TRUE(body.at("message").get<std::string>().starts_with("unavailable"));

    held = http::Response{};  // sent: its text is given back
    EXPECT_TRUE(state.answer_memory->take(kAlice, 4 * kMB));
}

// Every answer of a caller counts from its first byte: a read's, however short, is refused once
// the share is full, and one larger than the share is a 500 naming the limit, with no Retry-After;
// the answer of a write is counted all the same, never refused.
TEST(HeldAnswer, EveryAnswerCountsFromItsFirstByte) {
    AppState state(small_budget());
    auto filled = state.answer_memory->take(kAlice, 4 * kMB);  // alice's share, all of it
    auto req = get_request();
    auto short_read =
        held_whole_answer(state, kAlice, req, http::json_response(http::Status::ok, "[]"));
    EXPECT_EQ(short_read.status, http::Status::service_unavailable);
    auto write = get_request(http::Method::post);
    auto written = held_whole_answer(
        state, kAlice, write, http::json_response(http::Status::ok, std::string(2 * kMB, 'y')));
    EXPECT_EQ(written.status, http::Status::ok);
    EXPECT_EQ(written.whole_body().size(), 2 * kMB);
    EXPECT_EQ(state.answer_memory->held_by("alice"), 6 * kMB);
    filled.reset();
    auto too_large = held_whole_answer(
        state, kAlice, req, http::json_response(http::Status::ok, std::string(5 * kMB, 'z')));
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
    auto filled = state.answer_memory->take(kAlice, 2 * kMB);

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
    auto bobs = state.answer_memory->take(kBob, 4 * kMB);
    auto carols = state.answer_memory->take(kCarol, 3 * kMB);  // all but the part kept
    auto late = read_rows(state, req, 3 * kMB, answered);
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->again);
    EXPECT_EQ(late->status, http::Status::service_unavailable);
}

}  // namespace
}  // namespace kuv::api
