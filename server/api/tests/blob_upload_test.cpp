// A note's blob while the note is deleted and its id or key taken by a new note: an upload in
// flight lands in no other note and leaves nothing behind, a create of the freed key is not
// refused for it, and a read that found the note before never gives the new note's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kuv/api/ops/notes.hpp"
#include "kuv/api/ops/pages.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/removals.hpp"
#include "note_rows.hpp"

namespace {

using namespace kuv;
namespace fs = std::filesystem;
using storage::testing::NoteRowsTest;

// The local store, with a step run once at the moment a racing request commits: once an upload's
// bytes are written out, before they are put in place, or before a file is read.
class BlobStoreWithSteps final : public storage::BlobStore {
  public:
    explicit BlobStoreWithSteps(fs::path root) : local_(std::move(root)) {}

    std::function<void()> after_stage, before_read;

    storage::Result<storage::StagedBlob> stage(platform::ByteView content) override {
        auto staged = local_.stage(content);
        run(after_stage);
        return staged;
    }
    storage::Result<void> place(storage::StagedBlob& staged, std::string_view key) override {
        return local_.place(staged, key);
    }
    storage::Result<platform::Bytes> get(std::string_view key) override {
        run(before_read);
        return local_.get(key);
    }
    storage::Result<platform::FileAtPath> locate(std::string_view key) override {
        run(before_read);
        return local_.locate(key);
    }
    storage::Result<platform::OpenFile> open(std::string_view key) override {
        run(before_read);
        return local_.open(key);
    }
    storage::Result<void> remove(std::string_view key) override { return local_.remove(key); }
    bool can_hold(std::string_view key) const override { return local_.can_hold(key); }
    storage::Result<bool> occupied(std::string_view key) override { return local_.occupied(key); }

  private:
    static void run(std::function<void()>& step) {
        if (auto once = std::exchange(step, {})) once();
    }
    storage::LocalBlobStore local_;
};

// A scene of its own per case: an owner with a note (key "ab/<id>") and a stranger with a board,
// each with a device, over a store of its own with the steps above.
class NoteBlob : public NoteRowsTest {
  protected:
    struct Scene {
        Scene(NoteBlob& t, int n)
            : test(t),
              root(t.dir.path() / ("blobs-" + std::to_string(n))),
              blobs(std::make_shared<BlobStoreWithSteps>(root)),
              state({.pool = t.pool, .blobs = blobs}),
              owner(t.caller_of(t.add_identity("owner-" + std::to_string(n)))),
              stranger(t.caller_of(t.add_identity("stranger-" + std::to_string(n)))),
              strangers_board(t.add_board(stranger.identity_id)),
              note(t.add_note(t.add_board(owner.identity_id))) {
            auto stored = t.pool.run(storage::fetch_note, note);
            EXPECT_TRUE(stored && *stored);
            if (stored && *stored) key = (*stored)->blob_key;
        }

        // The note deleted as a deletion's first step does it: out of reach, its rows left.
        void seal() { ASSERT_TRUE(test.pool.run(storage::seal_note, note.to_string())); }
        void remove_rows() { ASSERT_TRUE(test.pool.run(storage::remove_note, note)); }
        // A new note of the stranger's under the freed key; its id.
        storage::Uuid strangers_note_with_the_key() {
            api::CreateNoteBody body;
            body.note_type = "text";
            body.board_id = strangers_board;
            body.blob_key = key;
            auto made = api::ops::create_note(state, stranger, body);
            EXPECT_TRUE(made) << (made ? "" : made.error().display());
            return made ? *storage::Uuid::parse(made->id) : storage::Uuid{};
        }
        // The owner's new page under the freed id and key.
        void owners_page_with_the_id_and_key() {
            api::CreatePageBody body;
            body.plaintext_title_lc = "back";
            body.note_id = note;
            body.blob_key = key;
            auto made = api::ops::create_page(state, owner, body);
            EXPECT_TRUE(made) << (made ? "" : made.error().display());
        }
        std::size_t files_in_store() const {
            std::size_t n = 0;
            if (fs::exists(root))
                for (const auto& e : fs::recursive_directory_iterator(root))
                    n += e.is_regular_file();
            return n;
        }

        NoteBlob& test;
        fs::path root;
        std::shared_ptr<BlobStoreWithSteps> blobs;
        api::AppState state;
        api::Caller owner, stranger;
        storage::Uuid strangers_board, note;
        std::string key;
    };

    api::Caller caller_of(const storage::Uuid& identity) {
        const storage::Uuid device = storage::Uuid::new_v4();
        EXPECT_TRUE(pool.run(storage::execute,
                             "INSERT INTO devices (id, identity_id, pub_key_x25519, "
                             "pub_key_ed25519, name, last_seen) VALUES (?, ?, '', '', 'd', ?)",
                             device, identity, at(0)));
        return api::Caller{identity, device, identity.to_string(), std::nullopt};
    }
};

const std::string kUploaded = "the upload's bytes";

TEST_F(NoteBlob, AnUploadLandsOnlyInItsNoteWhileThatIsLiveAndHoldsTheKey) {
    struct Case {
        const char* what;
        std::function<void(Scene&)> meanwhile;
        bool placed;
    } cases[] = {
        {"nothing", [](Scene&) {}, true},
        {"its note's rows removed", [](Scene& s) { s.remove_rows(); }, false},
        {"its note deleted and a stranger's new note made with the key",
         [](Scene& s) {
             s.seal();
             s.strangers_note_with_the_key();
         },
         false},
        // The create is not refused for the upload in flight either.
        {"its note's rows removed and a stranger's new note made with the key",
         [](Scene& s) {
             s.remove_rows();
             s.strangers_note_with_the_key();
         },
         false},
        {"its note deleted and its id and key taken back by its owner",
         [](Scene& s) {
             s.seal();
             s.owners_page_with_the_id_and_key();
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(*this, ++n);
        s.blobs->after_stage = [&] { c.meanwhile(s); };
        auto r = api::ops::write_blob(s.state, s.owner, s.note, kUploaded);
        if (c.placed) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(s.blobs->get(s.key), platform::to_bytes(kUploaded));
            EXPECT_EQ(s.files_in_store(), 1u);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), api::ApiError::not_found().display());
        auto left = s.blobs->get(s.key);
        ASSERT_FALSE(left) << "the new note shows the upload's bytes";
        EXPECT_EQ(left.error().kind(), storage::StorageError::Kind::BlobNotFound);
        EXPECT_EQ(s.files_in_store(), 0u) << "the upload left a file";
    }
}

const std::string kOwners = "the owner's bytes", kStrangers = "the stranger's bytes";

// The file's whole content.
std::string content_of(const platform::FileAtPath& file) {
    std::string out(file.size(), '\0');
    auto n = file.read_at(0, out);
    EXPECT_TRUE(n && *n == out.size());
    return out;
}

TEST_F(NoteBlob, AReadOfANoteDeletedBeforeItsFileIsOpenedGivesNoOtherNotesBytes) {
    struct Case {
        const char* what;
        std::function<api::ApiResult<std::string>(Scene&)> read;
    } cases[] = {
        {"the download",
         [](Scene& s) -> api::ApiResult<std::string> {
             auto file = api::ops::locate_blob(s.state, s.owner, s.note);
             if (!file) return std::unexpected(file.error());
             return *file ? content_of(**file) : std::string();
         }},
        {"the whole blob",
         [](Scene& s) -> api::ApiResult<std::string> {
             auto bytes = api::ops::read_stored_blob(s.state, s.owner, s.note);
             if (!bytes) return std::unexpected(bytes.error());
             return platform::to_string(*bytes);
         }},
    };
    int n = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Scene s(*this, ++n);
            ASSERT_TRUE(s.blobs->put(s.key, platform::to_bytes(kOwners)));
            auto r = c.read(s);
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, kOwners);
        }
        Scene s(*this, ++n);
        ASSERT_TRUE(s.blobs->put(s.key, platform::to_bytes(kOwners)));
        s.blobs->before_read = [&] {
            s.seal();
            auto uploaded = api::ops::write_blob(s.state, s.stranger,
                                                 s.strangers_note_with_the_key(), kStrangers);
            ASSERT_TRUE(uploaded) << uploaded.error().display();
        };
        auto r = c.read(s);
        ASSERT_FALSE(r) << "the deleted note's read gave " << *r;
        EXPECT_EQ(r.error().display(), api::ApiError::not_found().display());
    }
}

}  // namespace
