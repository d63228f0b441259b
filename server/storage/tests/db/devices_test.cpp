/*
 * Checks the device queries by passing each one with its arguments to the fixture's pool and
 * looking at the result in two layers: the outer one tells whether the statement ran, the inner
 * one whether a row was found. A missing row is therefore a success with an empty value, and only
 * a failed statement or an undecodable row is an error. The last test writes rows with plain SQL
 * instead, to feed the row decoder text that the typed insert would not produce.
 */
#include "kuv/storage/db/devices.hpp"

#include <gtest/gtest.h>

#include "kuv/platform/time.hpp"
#include "test_db.hpp"

using namespace kuv::storage;
using kuv::platform::Uuid;

namespace {

class DeviceStore : public kuv::storage::testing::DbTest {
  protected:
    // Each call draws a new id, so two devices made for one identity are separate rows. The
    // quarter second in last_seen lets the fetch test notice a lost fraction.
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
    ASSERT_TRUE(pool.run(insert_device, d1));
    ASSERT_TRUE(pool.run(insert_device, d2));
    // Belongs to a third party, so the list size of 2 below also proves the filter by identity.
    ASSERT_TRUE(pool.run(insert_device, make(Uuid::new_v4(), "other")));

    auto got = pool.run(fetch_device, d1.id);
    ASSERT_TRUE(got && *got) << (got ? "absent" : got.error().display());
    EXPECT_EQ((*got)->id, d1.id);
    EXPECT_EQ((*got)->identity_id, alice);
    EXPECT_EQ((*got)->pub_key_x25519, "x-key");
    EXPECT_EQ((*got)->pub_key_ed25519, "ed-key");
    EXPECT_EQ((*got)->name, "laptop");
    EXPECT_EQ((*got)->last_seen, d1.last_seen);

    auto list = pool.run(fetch_identity_devices, alice);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    auto none = pool.run(fetch_identity_devices, Uuid::new_v4());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto missing = pool.run(fetch_device, Uuid::new_v4());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // A repeated id is an error here, unlike insert_identity, which ignores it and answers false.
    auto again = pool.run(insert_device, d1);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), StorageError::Kind::Database);
}

TEST_F(DeviceStore, RenameAndRemoveTouchOnlyTheirRow) {
    auto d = make(Uuid::new_v4(), "old");
    auto keep = make(d.identity_id, "keep");
    ASSERT_TRUE(pool.run(insert_device, d));
    ASSERT_TRUE(pool.run(insert_device, keep));
    ASSERT_TRUE(pool.run(update_device_name, "new", d.id));
    // Matching no row still counts as success, so a caller can't learn from the result that the
    // device was absent.
    ASSERT_TRUE(pool.run(update_device_name, "x", Uuid::new_v4()));
    EXPECT_EQ((*pool.run(fetch_device, d.id))->name, "new");
    EXPECT_EQ((*pool.run(fetch_device, keep.id))->name, "keep");

    ASSERT_TRUE(pool.run(remove_device, d.id));
    ASSERT_TRUE(pool.run(remove_device, Uuid::new_v4()));
    EXPECT_FALSE(*pool.run(fetch_device, d.id));
    EXPECT_TRUE(*pool.run(fetch_device, keep.id));
}

TEST_F(DeviceStore, RowDecodingIsStrictAndConvertsOffsetsToUtc) {
    auto id = Uuid::new_v4();
    auto owner = Uuid::new_v4();
    // A null id or identity_id stands for a valid one, so each failing row has exactly one bad
    // column.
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
        // Leaves one row per case, since the query reads the whole table and a bad row left behind
        // would fail later cases.
        ASSERT_TRUE(pool.run(execute, "DELETE FROM devices"));
        std::string row_id = c.id ? c.id : id.to_string();
        ASSERT_TRUE(pool.run(execute,
                             "INSERT INTO devices (id, identity_id, pub_key_x25519, "
                             "pub_key_ed25519, name, last_seen) VALUES (?, ?, '', '', 'd', ?)",
                             row_id, c.identity_id ? c.identity_id : owner.to_string(),
                             c.last_seen));
        auto all = pool.run(fetch_all, "SELECT * FROM devices", device_from_row);
        if (!c.failing_column) {
            ASSERT_TRUE(all) << all.error().display();
            // 12:00 at +02:00 is 10:00 in UTC, and a whole second is printed without a fraction.
            EXPECT_EQ(kuv::platform::format_rfc3339(all->at(0).last_seen),
                      "2024-05-17T10:00:00+00:00");
        } else {
            ASSERT_FALSE(all) << c.last_seen;
            // The id case looks for the name with its quotes, because a bare id would also be
            // found inside identity_id.
            EXPECT_NE(all.error().display().find(c.failing_column), std::string::npos)
                << all.error().display();
        }
    }
}
