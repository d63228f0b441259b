// The export and the note list against the real binary with a share of the budget for answers
// held for readers (KUV_LIMITS): their slow readers hold no more than their identity's share of
// that budget, while another identity's lists answer, and what the export makes ahead of its slow
// reader stays bounded however long one note; an export leaves out a note deleted between the
// read of its row and of its content, whatever a new note then puts under its id or key; a note
// list (or an outline) whose reader loses the board meanwhile ends short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/platform/utf8.hpp"
#include "limited_server.hpp"
#include "live_server.hpp"
#include "raw_answer.hpp"

namespace kuv::testing {
namespace {

using namespace std::chrono_literals;

using AnswerShare = LimitedServer<kShareLimits>;

TEST_F(AnswerShare, SlowReadersOfOneIdentityHoldOnlyItsShareOfTheExportAndTheNoteList) {
    Caller alice = who("many-notes");
    Caller bob = who("other-lists");
    // The export keeps 16 bytes a note: 115,000 notes, 1.8 MB (23 MB of JSON). A note list keeps
    // 17 bytes a note: 100,000, 1.7 MB (35 MB of JSON). Each is more than the system's buffers
    // take, and over half of a share.
    const std::string board = create_board(server(), alice, "Archive");
    insert_notes(server(), board, 100000);
    insert_notes(server(), create_board(server(), alice, "Many", 1), 15000);
    const std::string bobs = create_board(server(), bob, "His");
    insert_notes(server(), bobs, 15000);
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"the export", "/export"},
        {"a board's note list", "/notes?board_id=" + board},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ask = ask_for(c.path, alice);
        std::unique_ptr<Peer> slow;
        ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask));
        {
            SCOPED_TRACE("a further reader of the same identity, past its share");
            Peer second(server().port());
            expect_budget_refusal(second, ask);
        }
        // Another identity's list answers meanwhile, all of it.
        auto others = server().get("/notes?board_id=" + bobs, bob.auth());
        ASSERT_EQ(others.status, 200);
        EXPECT_EQ(others.json().size(), 15000u);

        // Once the slow reader has gone, its share is given back and the answer comes again.
        slow.reset();
        EXPECT_EQ(status_within_10s(c.path, alice), 200)
            << "still refused 10 s after its slow reader went";
    }
}

// The deleted notes' ids and keys are free at once: what a new note puts under them never shows
// in the export, neither for a note whose row the export had read (in its first page) nor for one
// whose row it reads after the deletion.
TEST_F(AnswerShare, AnExportLeavesOutANoteDeletedAfterItsRowWasReadBeforeItsContent) {
    Caller stranger = who("takes-the-key");
    const std::string strangers_board = create_board(server(), stranger, "Theirs");
    const std::string theirs(1000, 'Z');
    struct Case {
        const char* what;
        // After the deletion of the note (id, key) of `owner`: the id of a note that holds its key
        // now, to be given the bytes `theirs`, or "" for none.
        std::function<std::string(const Caller& owner, const std::string& id,
                                  const std::string& key)>
            meanwhile;
    } cases[] = {
        {"nothing", [](const Caller&, const std::string&, const std::string&) { return ""; }},
        {"a stranger's new note takes its key",
         [&](const Caller&, const std::string&, const std::string& key) {
             auto made = server().send_json("POST", "/notes",
                                            {{"note_type", "text"},
                                             {"board_id", strangers_board},
                                             {"blob_key", key},
                                             {"size", theirs.size()}},
                                            stranger.auth());
             EXPECT_EQ(made.status, 201) << made.body;
             return made.status == 201 ? made.json().at("id").get<std::string>() : "";
         }},
        {"its owner's new page takes its id and key",
         [&](const Caller& owner, const std::string& id, const std::string& key) {
             auto made = server().send_json("POST", "/pages",
                                            {{"title_b64", ""},
                                             {"plaintext_title_lc", "back " + id},
                                             {"note_id", id},
                                             {"blob_key", key}},
                                            owner.auth());
             EXPECT_EQ(made.status, 201) << made.body;
             return made.status == 201 ? id : "";
         }},
    };
    // Rows 20 and 250: the first page of rows, read when the export starts, holds a hundred rows
    // and more; the other comes in a later page.
    const std::size_t deleted[] = {20, 250};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Caller alice = who("torn-export");
        // 256 notes, the first ten of 1 MB: 10 MB of JSON, more than what is made ahead and what
        // the system's buffers hold (a few MB), come before the notes deleted, so these are
        // written well after the slow reader has its head.
        const std::string board = create_board(server(), alice, "Page");
        insert_notes(server(), board, 256);
        auto rows = server().db().run(
            storage::fetch_all,
            "SELECT id || ' ' || blob_key FROM notes WHERE board_id = ? ORDER BY position",
            storage::first_text, board);
        ASSERT_TRUE(rows && rows->size() == 256u);
        std::vector<std::string> ids, keys, contents;
        for (const std::string& row : *rows) {
            ids.push_back(row.substr(0, row.find(' ')));
            keys.push_back(row.substr(row.find(' ') + 1));
            contents.push_back(std::string(ids.size() <= 10 ? 1'000'000 : 1000,
                                           static_cast<char>('a' + ids.size() % 26)));
            write_blob(server(), keys.back(), contents.back());
        }
        std::unique_ptr<Peer> slow;
        std::string got;
        ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask_for("/export", alice), &got));
        for (std::size_t at : deleted) {
            // Its row first and its blob after, while the export is paused well before it.
            auto gone = server().request("DELETE", "/notes/" + ids[at], {}, alice.auth());
            ASSERT_EQ(gone.status, 204) << gone.body;
            const std::string taker = c.meanwhile(alice, ids[at], keys[at]);
            if (taker.empty()) continue;
            const Caller& by = taker == ids[at] ? alice : stranger;
            auto put = server().request("PUT", "/notes/" + taker + "/blob", theirs, by.auth());
            ASSERT_EQ(put.status, 200) << put.body;
        }

        slow->widen_receive_buffer();
        ASSERT_TRUE(slow->read_until(got, "\r\n0\r\n\r\n"));
        bool ended = false;
        auto doc = nlohmann::json::parse(unchunked(got, ended), nullptr, false);
        ASSERT_TRUE(ended);
        ASSERT_FALSE(doc.is_discarded());
        const auto& notes = doc.at("boards").at(0).at("notes");
        EXPECT_EQ(notes.size(), 254u);
        for (const auto& n : notes) {
            const std::string id = n.at("id");
            auto at = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
            ASSERT_LT(at, 256u) << id;
            EXPECT_TRUE(at != deleted[0] && at != deleted[1])
                << "the deleted note " << at << " is in the export";
            EXPECT_TRUE(n.at("content") == contents[at]) << "note " << at << " with other content";
        }
    }
}

TEST_F(AnswerShare, AListWhoseReaderLosesTheBoardMidAnswerEndsShort) {
    Caller owner = who("board-owner");
    Caller member = who("board-member");
    // Each list is more than twice what the system's buffers on both sides (up to about 4 MB
    // each) and the text made ahead may take before the reader reads on: 72,000 notes, 23 MB of
    // JSON; 4,000 blocks of 4,000 bytes, 22 MB.
    struct Case {
        const char* what;
        std::size_t records;
        const char* marker;  // once in each record
        // Fills the board with the list's records; the list's path.
        std::function<std::string(const std::string& board, std::size_t records)> fill;
    } cases[] = {
        {"a board's note list", 72000, R"("blob_key":)",
         [](const std::string& board, std::size_t records) {
             insert_notes(server(), board, static_cast<int>(records));
             return "/notes?board_id=" + board;
         }},
        {"a note's outline", 4000, R"("content":)",
         [](const std::string& board, std::size_t records) {
             const std::string note = insert_note(server(), board);
             insert_blocks(note, static_cast<int>(records), 4000);
             return "/notes/" + note + "/blocks";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string board = create_board(server(), owner, "Shared");
        const std::string path = c.fill(board, c.records);
        share_board(server(), board, owner, member);

        // Asked with "Connection: close", so that a list sent whole ends the connection too.
        std::string ask = ask_for(path, member);
        ask.insert(ask.size() - 2, "Connection: close\r\n");
        std::unique_ptr<Peer> slow;
        std::string got;
        ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask, &got));
        ASSERT_NE(lower_head(got).find("\r\ntransfer-encoding: chunked\r\n"), std::string::npos)
            << lower_head(got);
        auto revoked = server().request(
            "DELETE", "/boards/" + board + "/shares/" + member.identity_id, {}, owner.auth());
        ASSERT_EQ(revoked.status, 200) << revoked.body;

        // The member reads on: the server ends the answer where the next page found the board
        // gone.
        slow->widen_receive_buffer();
        ASSERT_TRUE(slow->read_to_end(got, 30s))
            << "still open after 30 s, " << got.size() << " bytes";
        bool ended = false;
        const std::string body = unchunked(got, ended);
        EXPECT_FALSE(ended) << "the answer ended as complete";
        ASSERT_TRUE(body.starts_with("[{")) << body.substr(0, 200);
        EXPECT_FALSE(body.ends_with("]"))
            << body.substr(body.size() - std::min<std::size_t>(200, body.size()));
        EXPECT_LE(occurrences(body, c.marker), c.records / 2) << body.size() << " bytes";
    }
}

TEST_F(AnswerShare, WhatTheExportMakesAheadOfItsSlowReaderStaysBoundedHoweverLongOneNote) {
    Caller alice = who("one-long-note");
    // Its first note is 2 MB of random bytes, about 5 MB of JSON once ill-formed parts are
    // replaced and control bytes escaped; 20,000 notes after it, so that the export is streamed
    // from its first piece.
    const std::string board = create_board(server(), alice, "Long first");
    std::string key = "long-" + alice.identity_id;
    insert_note(server(), board, 0, storage::NoteType::Text, key);
    std::mt19937 random(7);
    std::string content(2'000'000, '\0');
    for (char& ch : content) ch = static_cast<char>(random());
    write_blob(server(), key, content);
    insert_notes(server(), board, 20000);

    // Over HTTP/1.1 the text made before the first send is the first chunk: no more than the
    // text made ahead and the piece that reached it, whatever that piece's note.
    Peer slow(server().port(), 4096);
    ASSERT_TRUE(slow.send(ask_for("/export", alice)));
    std::string got;
    ASSERT_TRUE(slow.read_until(got, "\r\n\r\n"));
    ASSERT_EQ(status_of(got), 200) << got.substr(0, 200);
    const std::size_t body_at = got.find("\r\n\r\n") + 4;
    ASSERT_TRUE(slow.read_until(got, "\r\n{\"boards\":[")) << "no first chunk";
    const std::size_t first = std::stoul(got.substr(body_at), nullptr, 16);
    constexpr auto& limits = platform::kDefaultLimits;
    EXPECT_LE(first, limits.answer_ahead + 2 * limits.answer_piece);

    // Cut so, it is the same document, its long note whole.
    slow.widen_receive_buffer();
    ASSERT_TRUE(slow.read_until(got, "\r\n0\r\n\r\n"));
    bool ended = false;
    const std::string body = unchunked(got, ended);
    ASSERT_TRUE(ended);
    auto doc = nlohmann::json::parse(body, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << body.size() << " bytes, not a whole document";
    const auto& notes = doc.at("boards").at(0).at("notes");
    ASSERT_EQ(notes.size(), 20001u);
    EXPECT_TRUE(notes.at(0).at("content").get<std::string>() == platform::utf8_lossy(content));
    auto fresh = server().get("/export", alice.auth());
    ASSERT_EQ(fresh.status, 200);
    EXPECT_TRUE(up_to_export_time(body) == up_to_export_time(fresh.body));
}

}  // namespace
}  // namespace kuv::testing
