// A caller that holds little is answered at once beside the slow readers of others that hold all
// they may, whether they come from its own address or from other networks, and the identities of
// one address share one share past what each holds under its floor, against the real binary with
// a small budget for answers held for readers (KUV_LIMITS): its lists, a note and an MCP tool's
// list alike.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "limited_server.hpp"
#include "live_server.hpp"
#include "mcp_client.hpp"

namespace kuv::testing {
namespace {

// Answers held for readers may take 12.4 MB, a caller (and a network) 4 MB of it, with the
// default part kept for callers under the default floor. Readers that take nothing until the
// test ends are kept however slow the machine: no answer pace, a stall time of two minutes.
constexpr char kRoomLimits[] =
    "answer_memory=12400000,answer_share=4000000,stall_ms=120000,answer_rate=0";
using KeptRoom = LimitedServer<kRoomLimits>;

TEST_F(KeptRoom, ACallerThatHoldsLittleIsAnsweredWhileOthersHoldAllTheyMay) {
    Caller light = who("holds-little");
    const std::string board = create_board(server(), light, "Own");
    insert_notes(server(), board, 20);
    const std::string note = insert_note(server(), create_board(server(), light, "Outline", 1));
    insert_blocks(note, 20, 100);
    McpClient mcp{server(), light, {}};
    ASSERT_NO_FATAL_FAILURE(mcp.open());
    // Four identities with a block list each of 20,000 blocks of 100 bytes (5 MB of JSON): each
    // list keeps its ids, a page and the room of its text for its reader, about 0.9 MB.
    std::vector<std::pair<Caller, std::string>> others;
    for (int i = 0; i < 4; ++i) {
        Caller other = who("slow-reader");
        std::string long_note = insert_note(server(), create_board(server(), other, "Long"));
        insert_blocks(long_note, 20000, 100);
        others.emplace_back(std::move(other), std::move(long_note));
    }

    struct Case {
        const char* what;
        std::vector<const char*> sources;  // of the others' readers, by turns
    } cases[] = {
        {"the others of its own address", {"127.0.0.1"}},
        {"the others of three other networks", {"127.0.1.1", "127.0.2.1", "127.0.3.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Eight readers of each of the others that take the head of their answer and then
        // nothing: they ask for more than twice the whole budget, and hold all they may.
        std::vector<std::unique_ptr<Peer>> readers;
        for (std::size_t i = 0; i < others.size(); ++i) {
            for (int r = 0; r < 8; ++r) {
                readers.push_back(
                    std::make_unique<Peer>(server().port(), 4096, c.sources[i % c.sources.size()]));
                ASSERT_TRUE(readers.back()->send(ask_blocks(others[i].second, others[i].first)));
            }
        }
        int held = 0, refused = 0;
        for (auto& reader : readers) {
            std::string got;
            ASSERT_TRUE(reader->read_until(got, "\r\n\r\n"));
            held += status_of(got) == 200;
            refused += status_of(got) == 503;
        }
        EXPECT_GT(held, 0);
        EXPECT_GT(refused, 0) << "the others asked for no more than they may hold";
        EXPECT_EQ(held + refused, 32);

        struct Ask {
            const char* what;
            std::string path;
            std::size_t items;  // of its JSON array, 0 for an object
        } asks[] = {
            {"its note list", "/notes?board_id=" + board, 20},
            {"its titles", "/notes/titles", 21},
            {"a small block list", "/notes/" + note + "/blocks", 20},
            {"a note", "/notes/" + note, 0},
        };
        for (const auto& a : asks) {
            SCOPED_TRACE(a.what);
            auto r = server().get(a.path, light.auth());
            ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
            auto doc = r.json();
            EXPECT_EQ(doc.is_array() ? doc.size() : 0, a.items);
        }
        auto listed = mcp.post(rpc(
            "tools/call", {{"name", "kuv.list_notes"}, {"arguments", {{"board_id", board}}}}, 7));
        ASSERT_EQ(listed.status, 200);
        EXPECT_NE(listed.body.find(R"("isError":false)"), std::string::npos)
            << listed.body.substr(0, 300);
        EXPECT_EQ(occurrences(listed.body, R"(\"blob_key\":)"), 20u);

        // The readers gone, what they held is given back before the next case.
        readers.clear();
        for (const auto& [other, long_note] : others)
            ASSERT_EQ(status_within_10s("/notes/" + long_note + "/blocks", other), 200);
    }
}

// Answers held for readers may take 20 MB, a caller (and a network) 4 MB of it, 2 MB kept.
constexpr char kNetworkLimits[] =
    "answer_memory=20000000,answer_share=4000000,answer_kept=2000000,stall_ms=120000,"
    "answer_rate=0";
using NetworkShare = LimitedServer<kNetworkLimits>;

TEST_F(NetworkShare, TheIdentitiesOfOneAddressShareOneSharePastTheirFloors) {
    Caller alice = who("holds-her-share");
    const std::string hers = insert_note(server(), create_board(server(), alice, "Long"));
    insert_blocks(hers, 20000, 100);
    // Bob's list keeps more than a floor: the ids of 60,000 blocks, 960 KB, and the room of its
    // text. His small one, 20 blocks, keeps less.
    Caller bob = who("same-address");
    const std::string board = create_board(server(), bob, "His");
    const std::string his = insert_note(server(), board);
    insert_blocks(his, 60000, 20);
    const std::string small = insert_note(server(), board, 1);
    insert_blocks(small, 20, 100);
    McpClient mcp{server(), bob, {}};
    ASSERT_NO_FATAL_FAILURE(mcp.open());

    // Eight readers of alice's list from 127.0.0.1, about 0.9 MB each: more than a share.
    std::vector<std::unique_ptr<Peer>> readers;
    int held = 0;
    for (int r = 0; r < 8; ++r) {
        readers.push_back(std::make_unique<Peer>(server().port(), 4096));
        ASSERT_TRUE(readers.back()->send(ask_blocks(hers, alice)));
    }
    for (auto& reader : readers) {
        std::string got;
        ASSERT_TRUE(reader->read_until(got, "\r\n\r\n"));
        held += status_of(got) == 200;
    }
    ASSERT_GT(held, 0);
    ASSERT_LT(held, 8) << "alice holds her share";

    {
        SCOPED_TRACE("bob's long list from alice's address");
        Peer same(server().port());
        expect_budget_refusal(same, ask_blocks(his, bob));
    }
    // (Its first 80 characters: a list answered would be megabytes.)
    EXPECT_EQ(mcp.tool("kuv.list_blocks", {{"note_id", his}}).substr(0, 80),
              "!unavailable: too many answers wait for their readers, retry later")
        << "bob's long list as a tool's, from alice's address";
    auto light = server().get("/notes/" + small + "/blocks", bob.auth());
    ASSERT_EQ(light.status, 200) << "bob's small list, within his floor";
    EXPECT_EQ(light.json().size(), 20u);
    {
        SCOPED_TRACE("bob's long list from another network");
        Peer elsewhere(server().port(), 0, "127.0.2.1");
        ASSERT_TRUE(elsewhere.send(ask_blocks(his, bob)));
        std::string got;
        ASSERT_TRUE(elsewhere.read_until(got, "\r\n\r\n"));
        EXPECT_EQ(status_of(got), 200) << got.substr(0, 300);
    }
}

}  // namespace
}  // namespace kuv::testing
