// The daily journal as a client sees it: opening a day makes one note on the journal board, later
// openings answer that note, concurrent first openings make one note, only real calendar days
// are accepted, and the list selects journal notes by creation time.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <vector>

#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

// The date goes out exactly as given, so malformed days reach the server too, and the whole reply
// comes back for the caller to check. The concurrency test calls this from many threads with one
// server and one caller, so it must not change either of them.
HttpReply open_day(LiveServer& server, const Caller& c, const std::string& date) {
    return server.send_json("POST", "/journal", {{"date", date}}, c.auth());
}

// Reads the database directly, so looking for the board cannot itself make one. The tests rely on
// an empty result meaning that the identity has no journal board.
std::string journal_board_of(LiveServer& server, const Caller& c) {
    return sql_text(server,
                    "SELECT id FROM boards WHERE board_kind = 'journal' AND identity_id = '" +
                        c.identity_id + "'");
}

}  // namespace

TEST(Journal, OpeningADayTwiceAnswersTheSameNote) {
    LiveServer server;
    Caller alice = server.make_caller("alice");

    // An assertion rather than an expectation: the lookups below would throw on an error body that
    // lacks these members.
    auto first = open_day(server, alice, "2024-05-01");
    ASSERT_EQ(first.status, 201) << first.body;
    auto j = first.json();
    std::string note = j.at("note_id"), board = j.at("board_id");
    // Members in record order.
    EXPECT_EQ(first.body, "{\"note_id\":\"" + note + "\",\"board_id\":\"" + board +
                              "\",\"journal_date\":\"2024-05-01\",\"created\":true}");

    auto again = open_day(server, alice, "2024-05-01");
    ASSERT_EQ(again.status, 200);
    // Compared as parsed JSON, where member order does not count; the text comparison above is
    // what pins the order.
    EXPECT_EQ(again.json(), json({{"note_id", note},
                                  {"board_id", board},
                                  {"journal_date", "2024-05-01"},
                                  {"created", false}}));

    // One journal board at -2, reused by the next day.
    EXPECT_EQ(journal_board_of(server, alice), board);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM boards WHERE id = '" + board +
                                    "' AND name = 'Journal' AND position = -2"),
              1);
    auto next = open_day(server, alice, "2024-05-02");
    ASSERT_EQ(next.status, 201);
    EXPECT_EQ(next.json().at("board_id"), board);
    EXPECT_NE(next.json().at("note_id"), note);
    // Counts boards of any kind, so it also shows that opening days gives a new identity no other
    // board.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM boards WHERE identity_id = '" +
                                    alice.identity_id + "'"),
              1);

    // The new note's row.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes WHERE id = '" + note +
                                    "' AND board_id = '" + board +
                                    "' AND note_type = 'text' AND color = '#FFFFFF' AND position "
                                    "= 0 AND size = 0 AND schema_version = 1 AND is_journal = 1 "
                                    "AND journal_date = '2024-05-01' AND title IS NULL AND "
                                    "typeof(content) = 'blob' AND length(content) = 0 AND "
                                    "thumbnail IS NULL AND duration_ms IS NULL AND created_at = "
                                    "updated_at AND created_at LIKE '%+00:00'"),
              1);
    // The blob key must be a UUID of its own, not a copy of the note's id.
    std::string key = sql_text(server, "SELECT blob_key FROM notes WHERE id = '" + note + "'");
    EXPECT_TRUE(kuv::platform::Uuid::parse(key).has_value()) << key;
    EXPECT_NE(key, note);

    // Another identity's same day is its own note on its own board.
    Caller bob = server.make_caller("bob");
    auto bobs = open_day(server, bob, "2024-05-01");
    ASSERT_EQ(bobs.status, 201);
    EXPECT_NE(bobs.json().at("note_id"), note);
    EXPECT_NE(bobs.json().at("board_id"), board);
}

// A date is a real day of the calendar in the form YYYY-MM-DD; anything else is refused before
// anything is written.
TEST(Journal, RefusesDatesThatAreNotRealDays) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    // The first seven break the form: a missing digit, other separators or none, a space at either
    // end, a letter, nothing at all. The next have the form but name no day, such as 29 February
    // 2023, which is not a leap year. The last has full-width digits, so only ASCII digits may
    // count.
    for (const char* date :
         {"2024-5-01", "2024/05/01", "20240501", " 2024-05-01", "2024-05-01 ", "2024-05-1x", "",
          "2024-02-30", "2023-02-29", "2024-04-31", "2024-13-01", "2024-00-10", "2024-01-00",
          "0000-00-00", "2024-99-99", "１２３４-05-01"}) {
        SCOPED_TRACE(date);
        // These are well-typed strings, so the answer is 400 with the date message, not the 422
        // given below for a body of the wrong shape.
        expect_api_error(open_day(server, alice, date), 400, "bad_request",
                         "bad request: date must be YYYY-MM-DD");
    }
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes"), 0);
    EXPECT_EQ(journal_board_of(server, alice), "");

    // 2000 is a leap year because 400 divides it. The four days must differ from one another,
    // since a repeated one would answer 200.
    for (const char* date : {"2024-02-29", "2000-02-29", "1999-12-31", "9999-12-31"}) {
        SCOPED_TRACE(date);
        EXPECT_EQ(open_day(server, alice, date).status, 201);
    }

    // Bodies the framework refuses.
    EXPECT_EQ(server.send_json("POST", "/journal", json::object(), alice.auth()).status, 422);
    // The same digits as the string refused with 400 above, but as a number: the type is wrong, so
    // the answer is 422.
    EXPECT_EQ(server.send_json("POST", "/journal", {{"date", 20240501}}, alice.auth()).status, 422);
    EXPECT_EQ(server.request("POST", "/journal", R"({"date":"2024-05-01"})", alice.auth()).status,
              415);
    EXPECT_EQ(server.send_json("POST", "/journal", {{"date", "2024-05-01"}}).status, 401);
}

// Concurrent first openings of one day serialise: one of them writes the note (and the board),
// the others answer it.
TEST(Journal, ConcurrentFirstOpeningsMakeOneNoteAndOneBoard) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    constexpr int kCalls = 24;

    // On the first date the calls race to make both the board and the note; on the second the
    // board is already there and only the note is contested.
    for (const char* date : {"2024-06-01", "2024-06-02"}) {
        SCOPED_TRACE(date);
        std::vector<std::future<HttpReply>> calls;
        // The async policy gives each call its own thread; deferred calls would run one after
        // another inside get() and race nothing. Capturing by reference holds because the futures
        // are destroyed, and so waited for, before the date goes out of scope, even when an
        // assertion leaves early.
        for (int i = 0; i < kCalls; ++i)
            calls.push_back(
                std::async(std::launch::async, [&] { return open_day(server, alice, date); }));
        int created = 0;
        std::set<std::string> notes, boards;
        for (auto& f : calls) {
            auto r = f.get();
            ASSERT_TRUE(r.status == 200 || r.status == 201) << r.status << " " << r.body;
            created += r.status == 201;
            notes.insert(r.json().at("note_id").get<std::string>());
            boards.insert(r.json().at("board_id").get<std::string>());
        }
        EXPECT_EQ(created, 1);
        EXPECT_EQ(notes.size(), 1u);
        EXPECT_EQ(boards.size(), 1u);
        // The sets above hold only what the replies named; this count would also find a second
        // note that no reply mentions.
        EXPECT_EQ(
            sql_count(server, std::string("SELECT COUNT(*) FROM notes WHERE journal_date = '") +
                                  date + "'"),
            1);
    }
    // Covers all identities, so it has to run before bob opens his first day.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM boards WHERE board_kind = 'journal'"), 1);

    // Different days at once, for a new identity: one journal board for all of them.
    Caller bob = server.make_caller("bob");
    std::vector<std::future<HttpReply>> calls;
    for (int i = 0; i < kCalls; ++i) {
        // Pads to two digits: i = 8 gives 2024-07-09 and i = 9 gives 2024-07-10. With more than 31
        // calls the later dates would not exist and would be refused.
        std::string date = "2024-07-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        // The date is captured by value because the string ends with its iteration while the call
        // may still be running.
        calls.push_back(std::async(std::launch::async,
                                   [&server, &bob, date] { return open_day(server, bob, date); }));
    }
    for (auto& f : calls) EXPECT_EQ(f.get().status, 201);
    EXPECT_EQ(sql_count(server,
                        "SELECT COUNT(*) FROM boards WHERE board_kind = 'journal' AND "
                        "identity_id = '" +
                            bob.identity_id + "'"),
              1);
}

TEST(Journal, ListsJournalNotesCreatedSinceABound) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    // The query is appended as it stands, so callers write the question mark and any
    // percent-encoding themselves.
    auto list = [&](const std::string& query) {
        return server.get("/journal" + query, alice.auth());
    };

    // Nothing yet, and listing writes no board.
    auto empty = list("");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "[]");
    EXPECT_EQ(journal_board_of(server, alice), "");

    std::string old_day = open_day(server, alice, "2020-01-01").json().at("note_id");
    std::string today = open_day(server, alice, "2024-05-03").json().at("note_id");
    std::string future = open_day(server, alice, "2030-01-01").json().at("note_id");
    std::string early = open_day(server, alice, "2024-05-02").json().at("note_id");
    // The future day's note was created 31 days ago; the early one on 2024-05-01 at 00:30 UTC.
    auto set_created = [&](const std::string& id, const std::string& sql_time) {
        // The time is spliced in as an SQL expression so that strftime is evaluated; literal times
        // therefore carry their own quotes. Only the id is bound.
        ASSERT_TRUE(server.db().run(kuv::storage::execute,
                                    "UPDATE notes SET created_at = " + sql_time + " WHERE id = ?",
                                    id));
    };
    set_created(future, "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-31 days')");
    set_created(early, "'2024-05-01T00:30:00+00:00'");
    // Exactly on the bound used below, which shows that the bound is inclusive.
    set_created(today, "'2024-05-01T00:00:00+00:00'");
    set_created(old_day, "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')");

    // Default: the last 30 days by creation time, whatever the day.
    auto recent = list("");
    ASSERT_EQ(recent.status, 200);
    // Only the note for 2020 was created within 30 days; the one for 2030 misses by a day.
    ASSERT_EQ(recent.json().size(), 1u) << recent.body;
    EXPECT_EQ(recent.json()[0], json({{"note_id", old_day},
                                      {"board_id", journal_board_of(server, alice)},
                                      {"journal_date", "2020-01-01"},
                                      {"created", false}}));

    // Equal instants in other spellings select the same notes, newest day first.
    std::vector<std::string> expected = {future, today, early, old_day};
    // Each is midnight UTC on 1 May: 02:00 at +02:00 and 20:00 the evening before at -04:00 both
    // come to 00:00. The plus sign is encoded because a bare one in a query reads as a space.
    for (const char* since :
         {"2024-05-01T00:00:00Z", "2024-05-01T02:00:00%2B02:00", "2024-05-01%2000:00:00z",
          "2024-05-01t00:00:00.000%2B0000", "2024-04-30T20:00:00-04:00"}) {
        SCOPED_TRACE(since);
        auto r = list(std::string("?since=") + since);
        ASSERT_EQ(r.status, 200) << r.body;
        std::vector<std::string> got;
        // Order matters here: by journal day it is 2030, 3 May, 2 May, 2020, whereas newest
        // creation first would put the 2020 note at the front.
        for (const auto& e : r.json()) got.push_back(e.at("note_id"));
        // The future day's note was created 31 days before now, after 2024-05-01.
        EXPECT_EQ(got, expected);
    }
    // One second past the bound drops the note created at midnight and keeps the one from 00:30.
    auto later = list("?since=2024-05-01T00:00:01Z");
    ASSERT_EQ(later.status, 200);
    EXPECT_EQ(later.json().size(), 3u);

    // In turn: no time, no date at all, an unencoded plus, no seconds, no offset.
    for (const char* since : {"2024-05-01", "yesterday", "2024-05-01T02:00:00+02:00",
                              "2024-05-01T00:00Z", "2024-05-01T00:00:00"}) {
        SCOPED_TRACE(since);
        expect_api_error(list(std::string("?since=") + since), 400, "bad_request",
                         "bad request: since must be ISO 8601 datetime");
    }
    EXPECT_EQ(list("?since=a&since=b").status, 400);
}

TEST(Journal, ADeletedJournalBoardIsWrittenAnewOnTheNextOpening) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    auto first = open_day(server, alice, "2024-05-01").json();
    ASSERT_EQ(server
                  .request("DELETE", "/boards/" + first.at("board_id").get<std::string>(), {},
                           alice.auth())
                  .status,
              204);
    // A 201 shows that the deleted board's note no longer claims the day, so the same date makes
    // both a board and a note again.
    auto again = open_day(server, alice, "2024-05-01");
    ASSERT_EQ(again.status, 201);
    EXPECT_NE(again.json().at("board_id"), first.at("board_id"));
    EXPECT_NE(again.json().at("note_id"), first.at("note_id"));
}
