// A full disk: the data directory on a small file system of its own (tmpfs, mounted by the test;
// skipped where mounting is not allowed). Writes that find no room are answered 507 with the JSON
// error body (a link session's status too, whose poll takes the device token out), the log gets
// the state change once each way with the number of writes refused in between (room again once
// writes have fitted for `disk_room_ms`), nothing acknowledged is lost, and writes go through
// again once there is room; a removal that meets the full disk goes on by itself once there is.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/removals.hpp"
#include "kuv/storage/query.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
namespace fs = std::filesystem;

namespace {

// The size of the test's file system: room for the server's start and some writes.
constexpr const char* kFileSystemOptions = "size=20m";

// A tmpfs mounted on a fresh directory for the test's lifetime.
class SmallFileSystem {
  public:
    SmallFileSystem() : path_(new_data_home()) {
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, kFileSystemOptions) != 0)
            error_ = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(path_, ec);
        fs::path before = path_;
        before += ".before-start";
        fs::remove_all(before, ec);
    }
    const std::string& error() const { return error_; }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    std::string error_;
};

// Fills the file system with one file until a write finds no room.
void fill(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    const std::string chunk(1 << 16, 'x');
    while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) out.flush();
}

int log_lines(const std::string& log, const std::string& text) {
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
}

nlohmann::json full_note_body(const std::string& board) {
    return {{"note_type", "text"},
            {"board_id", board},
            {"blob_key", kuv::platform::Uuid::new_v4().to_string()},
            {"size", 0}};
}

const std::string kFullBody =
    R"({"code":"internal","message":"insufficient storage: the disk is full","protocol_version":"1.0"})";

}  // namespace

TEST(DiskFull, WritesAre507UntilThereIsRoomAndTheLogHasTheStateChangesOnly) {
    SmallFileSystem small;
    if (!small.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
    std::vector<std::string> kept;
    {
        LiveServer server({}, small.path(), std::nullopt, {"KUV_LIMITS=disk_room_ms=500"});
        Caller owner = server.make_caller("owner");
        kuv::storage::Board b{kuv::platform::Uuid::new_v4(),
                              *kuv::platform::Uuid::parse(owner.identity_id), "Board", 0,
                              kuv::platform::now_utc()};
        ASSERT_TRUE(server.db().run(kuv::storage::insert_board, b));
        const std::string board = b.id.to_string();
        auto made = server.send_json("POST", "/notes", full_note_body(board), owner.auth());
        ASSERT_EQ(made.status, 201) << made.body;
        const std::string note = made.json().at("id");
        kept.push_back(note);
        // A confirmed link session whose device token waits for its new client.
        auto link = server.request("POST", "/link/init", {}, {});
        ASSERT_EQ(link.status, 201) << link.body;
        const std::string link_token = link.json().at("token");
        ASSERT_EQ(
            server.send_json("POST", "/link/confirm", {{"token", link_token}}, owner.auth()).status,
            200);

        const fs::path filler = small.path() / "filler";
        fill(filler);
        // A small write may still fit in pages the database already has; write until one is
        // refused, then a few more.
        int refused = 0;
        for (int i = 0; i < 2000 && refused < 5; ++i) {
            auto r = server.send_json("POST", "/notes", full_note_body(board), owner.auth());
            if (r.status == 201) {
                kept.push_back(r.json().at("id"));
                continue;
            }
            ASSERT_EQ(r.status, 507) << r.body;
            EXPECT_EQ(r.body, kFullBody);
            EXPECT_EQ(r.header("content-type"), "application/json");
            ++refused;
        }
        ASSERT_EQ(refused, 5);
        // Six writers at once meet the same full disk: each write is refused on its own.
        constexpr int kWriters = 6, kEach = 30;
        std::atomic<int> full_answers{0}, other_answers{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    auto r =
                        server.send_json("POST", "/notes", full_note_body(board), owner.auth());
                    (r.status == 507 && r.body == kFullBody ? full_answers : other_answers)++;
                }
            });
        for (auto& t : writers) t.join();
        EXPECT_EQ(full_answers.load(), kWriters * kEach);
        EXPECT_EQ(other_answers.load(), 0);
        refused += full_answers.load();
        auto blob = server.request("PUT", "/notes/" + note + "/blob", std::string(256 * 1024, 'b'),
                                   owner.auth());
        EXPECT_EQ(blob.status, 507) << blob.body;
        EXPECT_EQ(blob.body, kFullBody);
        ++refused;
        // Handing the device token out clears it from the database, a write: refused like the
        // others, and the token kept for the client's next poll.
        auto poll = server.get("/link/status/" + link_token);
        EXPECT_EQ(poll.status, 507) << poll.body;
        EXPECT_EQ(poll.body, kFullBody);
        ++refused;
        // Reads still answer.
        EXPECT_EQ(server.get("/notes/" + note, owner.auth()).status, 200);

        fs::remove(filler);
        auto again = server.send_json("POST", "/notes", full_note_body(board), owner.auth());
        ASSERT_EQ(again.status, 201) << again.body;
        kept.push_back(again.json().at("id"));
        // One write that fits is no room yet: on a nearly full disk a small one fits between
        // refused ones.
        EXPECT_EQ(log_lines(server.log(), "room again"), 0) << server.log();
        EXPECT_EQ(server.request("PUT", "/notes/" + note + "/blob", "content", owner.auth()).status,
                  200);
        // There is room again once writes have fitted for `disk_room_ms`: write on until the line
        // comes.
        for (int i = 0; i < 200 && log_lines(server.log(), "room again") == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto more = server.send_json("POST", "/notes", full_note_body(board), owner.auth());
            ASSERT_EQ(more.status, 201) << more.body;
            kept.push_back(more.json().at("id"));
        }
        // The token refused on the full disk is handed out now.
        auto handed = server.get("/link/status/" + link_token);
        ASSERT_EQ(handed.status, 200) << handed.body;
        EXPECT_TRUE(handed.json().at("jwt").is_string()) << handed.body;

        const std::string log = server.log();
        EXPECT_EQ(log_lines(log, "disk full"), 1) << log;
        EXPECT_EQ(log_lines(log, "room again"), 1) << log;
        EXPECT_EQ(
            log_lines(log, " " + std::to_string(refused) + " refused while the disk was full"), 1)
            << log;
        EXPECT_EQ(log_lines(log, "answered 500"), 0) << log;
    }
    // Everything acknowledged is there after a restart.
    LiveServer restarted({}, small.path());
    for (const auto& id : kept) {
        auto n = restarted.db().run(kuv::storage::fetch_optional,
                                    "SELECT COUNT(*) FROM notes WHERE id = ?",
                                    kuv::storage::first_i64, id);
        ASSERT_TRUE(n && *n);
        EXPECT_EQ(**n, 1) << id;
    }
}

// A deletion whose later steps meet the full disk: a trigger holds the removal up until the disk
// is full (it goes in the transaction that holds the file while the disk fills), then each try
// is refused for want of room and taken up again after a short wait (small limits). Once there
// is room, the removal ends by itself, with no other request: the notes' rows and blob files
// are gone. The log has one ERROR when removals keep failing and one WARN when they go on again.
TEST(DiskFull, ARemovalThatMeetsTheFullDiskGoesOnByItselfOnceThereIsRoom) {
    SmallFileSystem small;
    if (!small.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
    LiveServer server(
        {}, small.path(), std::nullopt,
        {"KUV_LOG=warn", "KUV_LIMITS=removal_retry_ms=100,removal_retry_most_ms=1000"});
    Caller owner = server.make_caller("owner");
    kuv::storage::Board b{kuv::platform::Uuid::new_v4(),
                          *kuv::platform::Uuid::parse(owner.identity_id), "Board", 0,
                          kuv::platform::now_utc()};
    ASSERT_TRUE(server.db().run(kuv::storage::insert_board, b));
    const std::string board = b.id.to_string();
    std::vector<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        auto body = full_note_body(board);
        keys.push_back(body.at("blob_key"));
        auto made = server.send_json("POST", "/notes", body, owner.auth());
        ASSERT_EQ(made.status, 201) << made.body;
        const std::string note = made.json().at("id");
        ASSERT_EQ(server.request("PUT", "/notes/" + note + "/blob", "content", owner.auth()).status,
                  200);
        ASSERT_TRUE(server.db().run(
            kuv::storage::execute,
            "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
            "created_at, updated_at) VALUES (?, ?, NULL, 1, 'text', x'00', '2024-01-01', "
            "'2024-01-01')",
            kuv::platform::Uuid::new_v4().to_string(), note));
    }
    ASSERT_TRUE(server.db().run(
        kuv::storage::execute,
        "CREATE TRIGGER hold BEFORE DELETE ON blocks BEGIN SELECT RAISE(ABORT, 'held'); END"));
    ASSERT_EQ(server.request("DELETE", "/boards/" + board, {}, owner.auth()).status, 204);
    auto logged = [&](const std::string& text) {
        for (int i = 0; i < 1000 && log_lines(server.log(), text) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return log_lines(server.log(), text);
    };
    ASSERT_EQ(logged("removals keep failing"), 1) << server.log();

    const fs::path filler = small.path() / "filler";
    {
        auto lock = server.db().acquire();
        ASSERT_TRUE(lock);
        ASSERT_TRUE((*lock)->exec("BEGIN EXCLUSIVE"));
        ASSERT_TRUE((*lock)->exec("DROP TRIGGER hold"));
        fill(filler);
        ASSERT_TRUE((*lock)->exec("COMMIT"));
    }
    // Tries refused for want of room, the first one logged as the disk's state change.
    ASSERT_EQ(logged("disk full"), 1) << server.log();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto notes = server.db().run(kuv::storage::fetch_optional,
                                 "SELECT COUNT(*) FROM notes WHERE board_id = ?",
                                 kuv::storage::first_i64, board);
    ASSERT_TRUE(notes && *notes);
    EXPECT_EQ(**notes, 20);

    fs::remove(filler);
    EXPECT_TRUE(server.removals_done(std::chrono::seconds(20)));
    for (const auto& key : keys) EXPECT_FALSE(fs::exists(server.data_dir() / "blobs" / key)) << key;
    EXPECT_EQ(logged("removals go on again"), 1) << server.log();
    const std::string log = server.log();
    EXPECT_EQ(log_lines(log, "removals keep failing"), 1) << log;
    EXPECT_EQ(log_lines(log, "answered 500"), 0) << log;
}
