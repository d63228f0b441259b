#include "kuv/storage/db/devices.hpp"

#include <gtest/gtest.h>

#include "kuv/platform/time.hpp"
#include "test_db.hpp"

using namespace kuv::storage;
using kuv::platform::Uuid;

namespace {

class DeviceStore : public kuv::storage::testing::DbTest {
  protected:
    Device make(const Uuid& identity, std::string name) {
        return Device{
            Uuid::new_v4(),  identity,
            "x-key",         "ed-key",
            std::move(name), *kuv::platform::parse_rfc3339("2024-05-17T10:00:00.250+00:00")};
    }
};

}  // namespace

TEST_F(DeviceStore, InsertFetchAndListByIdentity) {
    auto alice = Uuid::new_v4();
    auto d1 = make(alice, "laptop");
    auto d2 = make(alice, "phone");
    ASSERT_TRUE(insert_device(pool, d1));
    ASSERT_TRUE(insert_device(pool, d2));
    ASSERT_TRUE(insert_device(pool, make(Uuid::new_v4(), "other")));

    auto got = fetch_device(pool, d1.id);
    ASSERT_TRUE(got && *got) << (got ? "absent" : got.error().display());
    EXPECT_EQ((*got)->id, d1.id);
    EXPECT_EQ((*got)->identity_id, alice);
    EXPECT_EQ((*got)->pub_key_x25519, "x-key");
    EXPECT_EQ((*got)->pub_key_ed25519, "ed-key");
    EXPECT_EQ((*got)->name, "laptop");
    EXPECT_EQ((*got)->last_seen, d1.last_seen);

    auto list = fetch_identity_devices(pool, alice);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    auto none = fetch_identity_devices(pool, Uuid::new_v4());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto missing = fetch_device(pool, Uuid::new_v4());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    auto again = insert_device(pool, d1);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), StorageError::Kind::Database);
}

TEST_F(DeviceStore, RenameAndRemoveTouchOnlyTheirRow) {
    auto d = make(Uuid::new_v4(), "old");
    auto keep = make(d.identity_id, "keep");
    ASSERT_TRUE(insert_device(pool, d));
    ASSERT_TRUE(insert_device(pool, keep));
    ASSERT_TRUE(update_device_name(pool, "new", d.id));
    ASSERT_TRUE(update_device_name(pool, "x", Uuid::new_v4()));
    EXPECT_EQ((*fetch_device(pool, d.id))->name, "new");
    EXPECT_EQ((*fetch_device(pool, keep.id))->name, "keep");

    ASSERT_TRUE(remove_device(pool, d.id));
    ASSERT_TRUE(remove_device(pool, Uuid::new_v4()));
    EXPECT_FALSE(*fetch_device(pool, d.id));
    EXPECT_TRUE(*fetch_device(pool, keep.id));
}

TEST_F(DeviceStore, RowDecodingIsStrictAndConvertsOffsetsToUtc) {
    auto id = Uuid::new_v4();
    auto owner = Uuid::new_v4();
    struct Case {
        const char* id;
        const char* identity_id;
        const char* last_seen;
        const char* failing_column;  // nullptr: decodes
    } cases[] = {
        {nullptr, nullptr, "2024-05-17T12:00:00+02:00", nullptr},
        {nullptr, nullptr, "yesterday", "last_seen"},
        {"not-a-uuid", nullptr, "2024-05-17T10:00:00+00:00", "\"id\""},
        {nullptr, "nobody", "2024-05-17T10:00:00+00:00", "identity_id"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(execute(pool, "DELETE FROM devices"));
        std::string row_id = c.id ? c.id : id.to_string();
        ASSERT_TRUE(execute(pool,
                            "INSERT INTO devices (id, identity_id, pub_key_x25519, "
                            "pub_key_ed25519, name, last_seen) VALUES (?, ?, '', '', 'd', ?)",
                            row_id, c.identity_id ? c.identity_id : owner.to_string(),
                            c.last_seen));
        auto all = fetch_all(pool, "SELECT * FROM devices", device_from_row);
        if (!c.failing_column) {
            ASSERT_TRUE(all) << all.error().display();
            EXPECT_EQ(kuv::platform::format_rfc3339(all->at(0).last_seen),
                      "2024-05-17T10:00:00+00:00");
        } else {
            ASSERT_FALSE(all) << c.last_seen;
            EXPECT_NE(all.error().display().find(c.failing_column), std::string::npos)
                << all.error().display();
        }
    }
}
