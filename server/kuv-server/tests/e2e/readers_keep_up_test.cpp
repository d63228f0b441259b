// Readers that keep up all get their lists, however many ask at once, over either protocol: block
// lists within a budget for answers held for readers that one identity may take whole, and the
// export and the note list within a share smaller than their rows kept whole, against the real
// binary with those limits (KUV_LIMITS).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "board_rows.hpp"
#include "limited_server.hpp"
#include "live_server.hpp"

namespace kuv::testing {
namespace {

using namespace std::chrono_literals;

// Answers held for readers may take 11 MB, one identity all of it but the 1 MB kept for callers
// that hold little. Readers that take nothing until the test reads on are kept however slow the
// machine: no answer pace, and a stall time of two minutes, far longer than a list that does not
// fit waits for room.
constexpr char kBudgetLimits[] =
    "answer_memory=11000000,answer_share=10000000,answer_kept=1000000,stall_ms=120000,"
    "answer_rate=0";
using AnswerBudget = LimitedServer<kBudgetLimits>;

TEST_F(AnswerBudget, ListsAskedAtOnceByReadersThatKeepUpAreAllAnswered) {
    Caller alice = who("fast-readers");
    // 3,200 blocks of 40 bytes, about 1 MB of JSON: eight readers at once keep their ids, a page
    // and the room of their text each, well within the share.
    std::string note = insert_note(server(), create_board(server(), alice, "Many"));
    insert_blocks(note, 3200, 40);
    for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
        SCOPED_TRACE(protocol);
        std::vector<std::string> codes(8);
        std::vector<std::thread> readers;
        for (auto& code : codes) {
            readers.emplace_back([&, protocol] {
                code = run_capture(std::string("curl -s -o /dev/null -w '%{http_code}' ") +
                                   protocol + " -H 'Authorization: Bearer " + alice.token + "' " +
                                   server().base_url() + "/notes/" + note + "/blocks");
            });
        }
        for (auto& t : readers) t.join();
        for (const auto& code : codes) EXPECT_EQ(code, "200");
    }
}

// Answers held for readers may take 14 MB, 13 MB of it one identity's (1 MB is kept for callers
// that hold little): room for eight readers at once of a note list of 12,000 notes (its ids, the
// rows of its head kept from its first read and the room of its text, 0.7 MB) or of the export,
// where their whole texts (4 MB each) would not fit, so that none waits for another, however
// slowly a loaded machine runs them.
constexpr char kKeepUpLimits[] = "answer_memory=14000000,answer_share=13000000,answer_kept=1000000";
using KeepUp = LimitedServer<kKeepUpLimits>;

TEST_F(KeepUp, EightReadersThatKeepUpOfTheExportAndTheNoteListAllAnswer200) {
    Caller alice = who("fast-lists");
    const std::string board = create_board(server(), alice, "Many");
    insert_notes(server(), board, 12000);
    const std::string list = "/notes?board_id=" + board;
    const auto whole_list = server().get(list, alice.auth());
    ASSERT_EQ(whole_list.status, 200);
    ASSERT_EQ(whole_list.json().size(), 12000u);
    const auto whole_export = server().get("/export", alice.auth());
    ASSERT_EQ(whole_export.status, 200);
    struct Case {
        const char* what;
        std::string path;
        const std::string& body;
    } cases[] = {
        {"the note list", list, whole_list.body},
        {"the export", "/export", whole_export.body},
    };
    for (const auto& c : cases) {
        for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
            SCOPED_TRACE(std::string(c.what) + " " + protocol);
            std::vector<std::string> codes(8), bodies(8);
            std::vector<std::thread> readers;
            for (std::size_t i = 0; i < codes.size(); ++i) {
                readers.emplace_back([&, i, protocol] {
                    const std::string out =
                        "/tmp/kuv-keep-up-" + alice.identity_id + "-" + std::to_string(i);
                    codes[i] =
                        run_capture(std::string("curl -s -o ") + out + " -w '%{http_code}' " +
                                    protocol + " -H 'Authorization: Bearer " + alice.token + "' '" +
                                    server().base_url() + c.path + "'");
                    std::ifstream in(out, std::ios::binary);
                    bodies[i].assign(std::istreambuf_iterator<char>(in), {});
                    std::remove(out.c_str());
                });
            }
            for (auto& t : readers) t.join();
            for (std::size_t i = 0; i < codes.size(); ++i) {
                EXPECT_EQ(codes[i], "200");
                // The same bytes as the answer asked alone; the export's up to the time it was
                // read, which follows its boards (compared as text: parsing megabytes at every
                // reader costs the sanitized runs minutes).
                EXPECT_TRUE(up_to_export_time(bodies[i]) == up_to_export_time(c.body)) << i;
            }
        }
    }
}

}  // namespace
}  // namespace kuv::testing
