// Deletions of a board, a note and an identity: final for every reader once answered, removed in
// short steps that other identities' requests go between, and the deleting caller's own, and
// finished by a restart after a crash. A batch of one or two rows makes a small board take
// hundreds of steps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board_rows.hpp"
#include "kuv/storage/db/removals.hpp"
#include "kuv/storage/query.hpp"
#include "live_server.hpp"

namespace kuv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Kind { Board, Note, Identity };

struct Case {
    Kind kind;
    const char* name;
};

constexpr Case kKinds[] = {
    {Kind::Board, "board"}, {Kind::Note, "note"}, {Kind::Identity, "identity"}};

constexpr const char* kUnknownId = "00000000-0000-4000-8000-000000000000";

std::string quoted_list(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "'" : ",'") + id + "'";
    return "(" + out + ")";
}

// Alice owns the board that goes and shares it, a note of it and a block of each note with the
// member; each note's first block links to the member's own note. The bystander has a note of its
// own. What the deletion takes is listed in `gone_*`; for a note's deletion, the other notes on
// the board stay.
struct Scene {
    Caller alice, member, bystander;
    std::string board, member_note, bystander_note;
    std::vector<std::string> gone_notes, gone_blocks, gone_keys, kept_notes;
    std::string target;  // the DELETE's path

    Scene(LiveServer& s, Kind kind, int notes, int depth) {
        alice = s.make_caller("alice");
        member = s.make_caller("member");
        bystander = s.make_caller("bystander");
        board = create_board(s, alice, "Doomed");
        share_board(s, board, alice, member);
        member_note = insert_note(s, create_board(s, member, "Member's"));
        bystander_note = insert_note(s, create_board(s, bystander, "Own"));
        for (int i = 0; i < notes; ++i) {
            std::string note = insert_note(s, board);
            std::string key = sql_text(s, "SELECT blob_key FROM notes WHERE id = '" + note + "'");
            write_blob(s, key, "content of " + note);
            share_note(s, note, alice, member, "read");
            const bool goes = kind != Kind::Note || i == 0;
            (goes ? gone_notes : kept_notes).push_back(note);
            if (goes) gone_keys.push_back(key);
            // One transaction for the note's outline: a chain `depth` deep.
            auto made = s.db().run([&](storage::Connection& conn) -> storage::Result<void> {
                auto tx = storage::Transaction::begin(conn, /*immediate=*/true);
                if (!tx) return std::unexpected(tx.error());
                std::string parent;
                for (int d = 0; d < depth; ++d) {
                    std::string block = platform::Uuid::new_v4().to_string();
                    if (auto r = storage::execute(
                            conn,
                            "INSERT INTO blocks (id, note_id, parent_block_id, position, "
                            "block_type, content, created_at, updated_at) VALUES (?, ?, "
                            "NULLIF(?, ''), 1, 'text', x'00', '2024-01-01', '2024-01-01')",
                            block, note, parent);
                        !r)
                        return std::unexpected(r.error());
                    if (goes) gone_blocks.push_back(block);
                    parent = block;
                }
                return tx->commit();
            });
            EXPECT_TRUE(made) << made.error().display();
            const std::string first = goes
                                          ? gone_blocks[gone_blocks.size() - depth]
                                          : sql_text(s, "SELECT id FROM blocks WHERE note_id = '" +
                                                            note + "' AND parent_block_id IS NULL");
            insert_link(s, first, member_note, "page_ref");
            EXPECT_TRUE(
                s.db().run(storage::execute,
                           "INSERT INTO block_permissions (id, block_id, identity_id, "
                           "permission, created_at) VALUES (?, ?, ?, 'write', '2024-01-01')",
                           platform::Uuid::new_v4().to_string(), first, member.identity_id));
        }
        target = kind == Kind::Board  ? "/boards/" + board
                 : kind == Kind::Note ? "/notes/" + gone_notes.front()
                                      : "/identity/me";
    }

    // Fresh tokens for a restarted server, which takes only tokens issued for its own address.
    void issue_tokens(const LiveServer& s) {
        for (Caller* c : {&alice, &member, &bystander}) c->token = s.access_token(*c, "*");
    }

    std::int64_t blocks_left(LiveServer& s) const {
        return sql_count(s, "SELECT COUNT(*) FROM blocks WHERE id IN " + quoted_list(gone_blocks));
    }

    // Nothing of what went is answered to anyone: a lookup by id answers as for an id that never
    // was, and no list or export names any of it.
    void expect_unreachable(LiveServer& s, Kind kind) const {
        std::vector<const Caller*> readers{&member};
        if (kind != Kind::Identity) readers.push_back(&alice);
        for (const Caller* c : readers) {
            SCOPED_TRACE(c == &member ? "member" : "alice");
            auto same_as_unknown = [&](const std::string& path, const std::string& id) {
                auto got = s.get(path + id, c->auth());
                auto unknown = s.get(path + kUnknownId, c->auth());
                EXPECT_EQ(got.status, unknown.status) << path << id;
                EXPECT_EQ(got.body, unknown.body) << path << id;
            };
            for (const auto& n : gone_notes) {
                same_as_unknown("/notes/", n);
                same_as_unknown("/notes/", n + "/blob");
            }
            // The outlines' tops and bottoms: a lookup finds a block wherever it sits.
            for (const auto& b :
                 {gone_blocks.front(), gone_blocks[gone_blocks.size() / 2], gone_blocks.back()})
                same_as_unknown("/blocks/", b);
            if (kind != Kind::Note) {
                same_as_unknown("/boards/", board);
                same_as_unknown("/notes?board_id=", board);
            }
            std::vector<std::string> lists{"/boards",
                                           "/boards/shared",
                                           "/notes/shared",
                                           "/export",
                                           "/notes/" + member_note + "/backlinks",
                                           "/notes?board_id=" + board};
            for (const auto& path : lists) {
                auto r = s.get(path, c->auth());
                EXPECT_LT(r.status, 500) << path;
                std::vector<std::string> ids = gone_notes;
                ids.insert(ids.end(), gone_blocks.begin(), gone_blocks.end());
                if (kind != Kind::Note) ids.push_back(board);
                for (const auto& id : ids)
                    EXPECT_EQ(r.body.find(id), std::string::npos) << path << " names " << id;
            }
        }
        EXPECT_EQ(s.get("/notes/" + bystander_note, bystander.auth()).status, 200);
        if (kind == Kind::Note)
            for (const auto& n : kept_notes)
                EXPECT_EQ(s.get("/notes/" + n, alice.auth()).status, 200);
    }

    // Waits (bounded) for a restarted server to finish the removal, then checks that nothing of
    // it is stored, rows or files, and that the rows of others are.
    void expect_removed_in_the_end(LiveServer& s) const {
        EXPECT_TRUE(s.removals_done(60s));
        EXPECT_EQ(blocks_left(s), 0);
        EXPECT_EQ(sql_count(s, "SELECT COUNT(*) FROM notes WHERE id IN " + quoted_list(gone_notes)),
                  0);
        EXPECT_EQ(sql_count(s, "SELECT COUNT(*) FROM block_links WHERE source_block_id IN " +
                                   quoted_list(gone_blocks)),
                  0);
        EXPECT_EQ(sql_count(s, "SELECT COUNT(*) FROM block_permissions WHERE block_id IN " +
                                   quoted_list(gone_blocks)),
                  0);
        EXPECT_EQ(sql_count(s, "SELECT COUNT(*) FROM note_shares WHERE note_id IN " +
                                   quoted_list(gone_notes)),
                  0);
        for (const auto& key : gone_keys)
            EXPECT_FALSE(fs::exists(s.data_dir() / "blobs" / key)) << key;
        for (const auto& n : kept_notes)
            EXPECT_EQ(sql_count(s, "SELECT COUNT(*) FROM notes WHERE id = '" + n + "'"), 1);
        EXPECT_EQ(sql_count(s, "SELECT COUNT(*) FROM notes WHERE id IN " +
                                   quoted_list({member_note, bystander_note})),
                  2);
    }
};

std::vector<std::string> limits_env(int batch) {
    return {"KUV_LIMITS=removal_batch=" + std::to_string(batch) + ",removal_step_pages=1"};
}

// A trigger that makes each block's deletion a long computation, so that a board of a few dozen
// blocks takes seconds to remove.
constexpr const char* kSlowBlocks =
    "CREATE TRIGGER slow BEFORE DELETE ON blocks BEGIN SELECT COUNT(*) FROM (WITH RECURSIVE c(n) "
    "AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 200000) SELECT n FROM c); END";

// A deletion whose removal a trigger holds up at one row, then a server that stops and starts
// again on the same data: for each kind, the scene (`notes` notes of outlines `depth` deep) is
// deleted with the trigger in place and answered 204, `while_held` looks at what is left, the
// trigger goes and the server ends (killed, or stopped as usual). After the restart nothing of
// the deletion is readable, and once the restart has taken the removal up, nothing is stored.
struct HeldRemoval {
    const char* table;                              // of the held row
    std::function<std::string(const Scene&)> held;  // its id
    std::function<std::pair<int, int>(Kind)> size;  // notes and depth of the scene
    std::function<void(LiveServer&, const Scene&)> while_held;
    bool kill = false;
};

void expect_finished_after_restart(const HeldRemoval& h) {
    for (const Case& c : kKinds) {
        SCOPED_TRACE(c.name);
        fs::path home = new_data_home();
        std::optional<Scene> scene;
        {
            LiveServer server({}, home, std::nullopt, limits_env(2));
            const auto [notes, depth] = h.size(c.kind);
            scene.emplace(server, c.kind, notes, depth);
            ASSERT_TRUE(server.db().run(
                storage::execute, std::string("CREATE TRIGGER hold BEFORE DELETE ON ") + h.table +
                                      " WHEN old.id = '" + h.held(*scene) +
                                      "' BEGIN SELECT RAISE(ABORT, 'held'); END"));
            EXPECT_EQ(server.request("DELETE", scene->target, {}, scene->alice.auth()).status, 204);
            h.while_held(server, *scene);
            scene->expect_unreachable(server, c.kind);
            ASSERT_TRUE(server.db().run(storage::execute, "DROP TRIGGER hold"));
            if (h.kill) server.kill_now();
        }
        LiveServer again({}, home, std::nullopt, limits_env(2));
        scene->issue_tokens(again);
        scene->expect_unreachable(again, c.kind);
        scene->expect_removed_in_the_end(again);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
}

// A removal whose later steps fail (a note row that cannot be deleted) still answers the deletion,
// which is final: nothing of it is readable or listed while its rows wait, and a restart finishes
// it once the rows can go.
TEST(Removal, WhatADeletionLeftIsUnreachableAndARestartRemovesIt) {
    expect_finished_after_restart({
        .table = "notes",
        .held = [](const Scene& s) { return s.gone_notes.front(); },
        .size =
            [](Kind) {
                return std::pair{3, 3};
            },
        .while_held =
            [](LiveServer& server, const Scene& s) {
                EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes WHERE id = '" +
                                                s.gone_notes.front() + "'"),
                          1);
            },
    });
}

// While a removal of many steps runs, another identity's reads are answered, none refused as
// busy.
TEST(Removal, OtherIdentitiesAreAnsweredDuringALongRemoval) {
    for (const Case& c : kKinds) {
        SCOPED_TRACE(c.name);
        LiveServer server({}, {}, std::nullopt, limits_env(1));
        // A note deleted alone takes all its blocks with it.
        Scene scene(server, c.kind, c.kind == Kind::Note ? 1 : 5, c.kind == Kind::Note ? 50 : 10);
        std::atomic<bool> done{false};
        int deleted = 0;
        std::thread deletion([&] {
            deleted = server.request("DELETE", scene.target, {}, scene.alice.auth()).status;
            done = true;
        });
        // The deletion answers once it is final; its steps run on after the answer.
        int reads = 0, failed = 0, during = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until &&
               (!done.load() || !server.removals_done(0ms))) {
            auto r = server.get("/notes/" + scene.bystander_note, scene.bystander.auth());
            ++reads;
            if (r.status != 200) ++failed;
            ++during;
        }
        deletion.join();
        EXPECT_EQ(deleted, 204);
        EXPECT_EQ(failed, 0) << "of " << reads;
        EXPECT_GT(during, 0);
        EXPECT_EQ(scene.blocks_left(server), 0);
    }
}

// A removal stopped half-way (a block that cannot be deleted) has kept the steps it made: the
// blocks before it are gone and the rest wait. A kill then, and a restart: nothing of it is
// readable, and once the restart has taken the removal up again, nothing of it is stored.
TEST(Removal, AKillMidwayIsFinishedByTheRestart) {
    expect_finished_after_restart({
        .table = "blocks",
        // The outlines go deepest first, so the top of the first note's is among the last.
        .held = [](const Scene& s) { return s.gone_blocks.front(); },
        .size =
            [](Kind k) {
                return k == Kind::Note ? std::pair{1, 12} : std::pair{4, 4};
            },
        .while_held =
            [](LiveServer& server, const Scene& s) {
                // The steps run after the answer, up to the held block.
                const auto all = static_cast<std::int64_t>(s.gone_blocks.size());
                std::int64_t left = s.blocks_left(server);
                for (int i = 0; i < 500 && left == all; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    left = s.blocks_left(server);
                }
                EXPECT_GT(left, 0);
                EXPECT_LT(left, all);
            },
        .kill = true,
    });
}

// The deleting caller's own requests never wait for its removals, which run one at a time
// beside them, in the order of the deletions. A trigger makes each block's deletion a long
// computation, so that the first board's removal (60 notes of a block each, a step a block)
// takes seconds; the caller deletes it and five boards of one note after it, one after another.
// Each DELETE is answered, and then the caller's own reads, while every removal is still to end;
// in the end all of them end.
TEST(Removal, ACallersOwnRequestsNeverWaitForItsRemovals) {
    constexpr int kBoards = 6, kFirstNotes = 60;
    LiveServer server({}, {}, std::nullopt, limits_env(1));
    Caller alice = server.make_caller("alice");
    const std::string kept_note = insert_note(server, create_board(server, alice, "Kept"));
    std::vector<std::string> boards;
    for (int b = 0; b < kBoards; ++b) {
        boards.push_back(create_board(server, alice, "Doomed " + std::to_string(b)));
        for (int n = 0; n < (b == 0 ? kFirstNotes : 1); ++n) {
            const std::string note = insert_note(server, boards.back());
            ASSERT_TRUE(server.db().run(
                storage::execute,
                "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
                "created_at, updated_at) VALUES (?, ?, NULL, 1, 'text', x'00', '2024-01-01', "
                "'2024-01-01')",
                platform::Uuid::new_v4().to_string(), note));
        }
    }
    ASSERT_TRUE(server.db().run(storage::execute, kSlowBlocks));
    const std::string sealed = "SELECT COUNT(*) FROM boards WHERE identity_id = '" +
                               std::string(storage::kRemovalOwner) + "'";

    for (int b = 0; b < kBoards; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(server.request("DELETE", "/boards/" + boards[b], {}, alice.auth()).status, 204);
        EXPECT_EQ(sql_count(server, sealed), b + 1);
    }
    EXPECT_EQ(server.get("/boards", alice.auth()).status, 200);
    EXPECT_EQ(server.get("/notes/" + kept_note, alice.auth()).status, 200);
    EXPECT_EQ(sql_count(server, sealed), kBoards);
    EXPECT_TRUE(server.removals_done(std::chrono::seconds(120)));
}

// A board of the owner's with `notes` notes of one block each, written in one transaction.
std::string board_of_notes(LiveServer& server, const Caller& owner, int notes) {
    const std::string board = create_board(server, owner, "Doomed");
    auto made = server.db().run([&](storage::Connection& c) -> storage::Result<void> {
        auto tx = storage::Transaction::begin(c, /*immediate=*/true);
        if (!tx) return std::unexpected(tx.error());
        for (int i = 0; i < notes; ++i) {
            const storage::Note n = note_row(board);
            if (auto r = storage::insert_note(c, n); !r) return std::unexpected(r.error());
            if (auto r = storage::execute(
                    c,
                    "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, "
                    "content, created_at, updated_at) VALUES (?, ?, NULL, 1, 'text', x'00', "
                    "'2024-01-01', '2024-01-01')",
                    platform::Uuid::new_v4().to_string(), n.id);
                !r)
                return std::unexpected(r.error());
        }
        return tx->commit();
    });
    EXPECT_TRUE(made) << made.error().display();
    return board;
}

// Removals of more callers than the server has database connections (five), all running at
// once: a removal's step holds a connection only while it runs, one step at a time for all
// callers together, so every other request finds one. Eight callers each delete a board of 20
// notes whose removal a trigger makes take seconds, one after another; each DELETE is answered
// while none of the removals has ended, and so are another identity's read and write after
// them, none refused as busy. A ninth caller's board of one note, deleted last, takes its turns
// between theirs: its removal ends while all of theirs still run. In the end all end.
TEST(Removal, RemovalsOfManyCallersLeaveTheConnectionsToEveryoneElse) {
    constexpr int kCallers = 8, kNotes = 20;
    LiveServer server({}, {}, std::nullopt, limits_env(1));
    std::vector<Caller> deleters;
    std::vector<std::string> boards;
    for (int i = 0; i < kCallers; ++i) {
        deleters.push_back(server.make_caller("deleter " + std::to_string(i)));
        boards.push_back(board_of_notes(server, deleters.back(), kNotes));
    }
    Caller last = server.make_caller("last");
    const std::string small = board_of_notes(server, last, 1);
    Caller other = server.make_caller("other");
    const std::string other_board = create_board(server, other, "Own");
    const std::string other_note = insert_note(server, other_board);
    ASSERT_TRUE(server.db().run(storage::execute, kSlowBlocks));
    const std::string sealed = "SELECT COUNT(*) FROM boards WHERE identity_id = '" +
                               std::string(storage::kRemovalOwner) + "'";

    for (int i = 0; i < kCallers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(server.request("DELETE", "/boards/" + boards[i], {}, deleters[i].auth()).status,
                  204);
        EXPECT_EQ(sql_count(server, sealed), i + 1);  // no removal has ended
    }
    EXPECT_EQ(server.get("/notes/" + other_note, other.auth()).status, 200);
    auto written = server.send_json(
        "POST", "/notes",
        {{"note_type", "text"}, {"board_id", other_board}, {"blob_key", "other/new"}, {"size", 0}},
        other.auth());
    EXPECT_EQ(written.status, 201) << written.body;
    EXPECT_EQ(sql_count(server, sealed), kCallers);

    EXPECT_EQ(server.request("DELETE", "/boards/" + small, {}, last.auth()).status, 204);
    const std::string small_left = "SELECT COUNT(*) FROM boards WHERE id = '" + small + "'";
    for (int i = 0; i < 3000 && sql_count(server, small_left) > 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sql_count(server, small_left), 0);
    EXPECT_EQ(sql_count(server, sealed), kCallers);
    EXPECT_TRUE(server.removals_done(std::chrono::seconds(300)));
    EXPECT_EQ(server.log().find("answered 500"), std::string::npos) << server.log();
}

// What a removal left for later says in the log names what its DELETE named (the board, the note
// or the identity), beside the sealed board it works on: its first failed try, the ERROR once
// removals keep failing, and the WARN once they go on again.
TEST(Removal, TheLogOfAHeldRemovalNamesWhatItsDeletionNamed) {
    for (const Case& c : kKinds) {
        SCOPED_TRACE(c.name);
        LiveServer server(
            {}, {}, std::nullopt,
            {"KUV_LOG=warn", "KUV_LIMITS=removal_retry_ms=50,removal_retry_most_ms=200"});
        Scene scene(server, c.kind, 2, 2);
        ASSERT_TRUE(server.db().run(storage::execute,
                                    "CREATE TRIGGER hold BEFORE DELETE ON notes WHEN old.id = '" +
                                        scene.gone_notes.front() +
                                        "' BEGIN SELECT RAISE(ABORT, 'held'); END"));
        ASSERT_EQ(server.request("DELETE", scene.target, {}, scene.alice.auth()).status, 204);
        const std::string named = std::string("deleted=") + c.name + ":" +
                                  (c.kind == Kind::Board  ? scene.board
                                   : c.kind == Kind::Note ? scene.gone_notes.front()
                                                          : scene.alice.identity_id);
        auto lines = [&](const std::string& text) {
            std::istringstream in(server.log());
            int named_lines = 0, all = 0;
            for (std::string line; std::getline(in, line);)
                if (line.find(text) != std::string::npos) {
                    ++all;
                    named_lines += line.find(named) != std::string::npos;
                }
            return std::pair{named_lines, all};
        };
        auto logged = [&](const std::string& text) {
            for (int i = 0; i < 1500 && lines(text).second == 0; ++i)
                std::this_thread::sleep_for(20ms);
            return lines(text);
        };
        EXPECT_EQ(logged("removals keep failing"), std::pair(1, 1)) << server.log();
        EXPECT_EQ(lines("removal left for later board="), std::pair(1, 1)) << server.log();
        ASSERT_TRUE(server.db().run(storage::execute, "DROP TRIGGER hold"));
        EXPECT_TRUE(server.removals_done());
        EXPECT_EQ(logged("removals go on again"), std::pair(1, 1)) << server.log();
    }
}

// What a deletion freed is free from its answer on, while its removal still runs: a page note
// (chosen blob key, a blob, an outline of blocks whose deletions a trigger makes slow) is deleted,
// and at once a create takes its id, its key or both, as each create path that takes a chosen
// id or key does. The new note holds none of the old note's blocks, its blob is its own bytes,
// before and after the removal, and the removal takes nothing of it, nor the block it is given.
TEST(Removal, ACreateTakesTheIdAndKeyThatADeletionFreedWhileItsRemovalRuns) {
    struct Case {
        const char* what;
        bool id, key, page;
    };
    const Case cases[] = {
        {"page with the id", true, false, true},
        {"note with the key", false, true, false},
        {"page with the id and the key", true, true, true},
    };
    constexpr int kBlocks = 40;
    const std::string sealed = "SELECT COUNT(*) FROM boards WHERE identity_id = '" +
                               std::string(storage::kRemovalOwner) + "'";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LiveServer server({}, {}, std::nullopt, limits_env(1));
        Caller alice = server.make_caller("alice");
        const std::string key = "chosen/" + platform::Uuid::new_v4().to_string();
        auto made = server.send_json(
            "POST", "/pages", {{"title_b64", ""}, {"plaintext_title_lc", "old"}, {"blob_key", key}},
            alice.auth());
        ASSERT_EQ(made.status, 201) << made.body;
        const std::string old_note = made.json().at("note_id");
        ASSERT_EQ(server.request("PUT", "/notes/" + old_note + "/blob", "old content", alice.auth())
                      .status,
                  200);
        for (int i = 0; i < kBlocks; ++i)
            ASSERT_TRUE(server.db().run(
                storage::execute,
                "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, "
                "content, created_at, updated_at) VALUES (?, ?, NULL, ?, 'text', x'00', "
                "'2024-01-01', '2024-01-01')",
                platform::Uuid::new_v4().to_string(), old_note, i + 1));
        ASSERT_TRUE(server.db().run(storage::execute, kSlowBlocks));
        const std::string board = create_board(server, alice, "Notes");
        ASSERT_EQ(server.request("DELETE", "/notes/" + old_note, {}, alice.auth()).status, 204);

        nlohmann::json body =
            c.page ? nlohmann::json{{"title_b64", ""}, {"plaintext_title_lc", "new"}}
                   : nlohmann::json{{"note_type", "text"}, {"board_id", board}, {"size", 0}};
        if (c.id) body["note_id"] = old_note;
        body["blob_key"] = c.key ? key : platform::Uuid::new_v4().to_string();
        auto taken = server.send_json("POST", c.page ? "/pages" : "/notes", body, alice.auth());
        ASSERT_EQ(taken.status, 201) << taken.body;
        EXPECT_GT(sql_count(server, sealed), 0);  // the removal still runs
        const std::string note = taken.json().at(c.page ? "note_id" : "id");
        if (c.id) EXPECT_EQ(note, old_note);
        EXPECT_EQ(server.get("/notes/" + note + "/blocks", alice.auth()).body, "[]");
        auto block =
            server.send_json("POST", "/notes/" + note + "/blocks",
                             {{"block_type", "text"}, {"content_b64", "bmV3"}}, alice.auth());
        ASSERT_EQ(block.status, 201) << block.body;
        const std::string new_block = block.json().at("id");
        auto empty = server.get("/notes/" + note + "/blob", alice.auth());  // as a new note's
        EXPECT_EQ(empty.status, 200);
        EXPECT_EQ(empty.body, "");
        const std::string bytes(100'000, 'n');
        ASSERT_EQ(server.request("PUT", "/notes/" + note + "/blob", bytes, alice.auth()).status,
                  200);
        auto read = server.get("/notes/" + note + "/blob", alice.auth());
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.body, bytes);

        EXPECT_TRUE(server.removals_done(std::chrono::seconds(120)));
        EXPECT_EQ(server.get("/notes/" + note, alice.auth()).status, 200);
        read = server.get("/notes/" + note + "/blob", alice.auth());
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.body, bytes);
        EXPECT_EQ(sql_text(server, "SELECT group_concat(id) FROM blocks"), new_block);
        EXPECT_EQ(server.log().find("answered 500"), std::string::npos) << server.log();
    }
}

}  // namespace
}  // namespace kuv::testing
