// The blob directory across a restart: temporary files that uploads cut short by a kill left
// behind are gone after the next start, and the blobs beside them are untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board_rows.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
namespace fs = std::filesystem;

TEST(UploadLeftovers, StartUpRemovesStaleTemporaryFilesOnly) {
    fs::path home = new_data_home();
    std::string note;
    Caller first_owner;
    {
        LiveServer first({}, home);
        Caller owner = first.make_caller("owner");
        first_owner = owner;
        auto made = first.send_json("POST", "/notes",
                                    {{"note_type", "text"},
                                     {"board_id", create_board(first, owner, "B")},
                                     {"blob_key", "d/k"},
                                     {"size", 4}},
                                    owner.auth());
        ASSERT_EQ(made.status, 201) << made.body;
        note = made.json().at("id").get<std::string>();
        ASSERT_EQ(first.request("PUT", "/notes/" + note + "/blob", "kept", owner.auth()).status,
                  200);
    }
    const fs::path blobs = home / "kuv" / "blobs";
    const char* stale[] = {"d/.k.tmp-0123456789abcdef", ".top.tmp-fedcba9876543210"};
    for (const char* rel : stale) std::ofstream(blobs / rel) << "partial upload";
    std::ofstream(blobs / "d" / ".k.tmp-not-ours") << "someone's file";

    {
        LiveServer second({}, home);
        for (const char* rel : stale) EXPECT_FALSE(fs::exists(blobs / rel)) << rel;
        EXPECT_TRUE(fs::exists(blobs / "d" / ".k.tmp-not-ours"));
        // A token names its server's address, which changed with the restart: a fresh caller.
        Caller reader = second.make_caller("reader");
        share_note(second, note, first_owner, reader, "read");
        auto read = second.get("/notes/" + note + "/blob", reader.auth());
        EXPECT_EQ(read.status, 200) << read.body;
        EXPECT_EQ(read.body, "kept");
    }
    std::error_code ec;
    fs::remove_all(home, ec);
}
