// The device routes as clients see them: the caller's own devices only, renaming as sent, and a
// deleted device's tokens refused from the next request on.
#include <gtest/gtest.h>

#include "account_rows.hpp"
#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/devices.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

std::string device_name(LiveServer& s, const std::string& id) {
    return sql_text(s, "SELECT name FROM devices WHERE id = '" + id + "'");
}

}  // namespace

TEST(Devices, ListsOnlyTheCallersDevices) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    Caller phone = second_device(server, alice, "phone", "");
    second_device(server, alice, "tablet");
    second_device(server, bob, "bob's");

    auto r = server.get("/devices", alice.auth());
    ASSERT_EQ(r.status, 200);
    auto list = r.json();
    ASSERT_EQ(list.size(), 3u);
    for (const auto& d : list) {
        EXPECT_EQ(d.size(), 4u) << d;  // id, name, pub_key_ed25519, last_seen; no x25519 key
        EXPECT_TRUE(d.contains("last_seen"));
        if (d.at("id") == phone.device_id) EXPECT_EQ(d.at("pub_key_ed25519"), "");
    }
    EXPECT_TRUE(r.body.starts_with("[{\"id\":")) << r.body;
    EXPECT_EQ(server.get("/devices").status, 401);
}

TEST(Devices, RenameAndDeleteOnlyOwnDevices) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    Caller phone = second_device(server, alice, "phone");

    // Another identity's device is answered as if it did not exist, and stays as it was.
    expect_api_error(server.send_json("POST", "/devices/" + phone.device_id + "/rename",
                                      {{"name", "mine"}}, bob.auth()),
                     404, "not_found", "not found");
    expect_api_error(server.request("DELETE", "/devices/" + phone.device_id, {}, bob.auth()), 404,
                     "not_found", "not found");
    EXPECT_EQ(device_name(server, phone.device_id), "phone");
    std::string unknown = kuv::platform::Uuid::new_v4().to_string();
    expect_api_error(server.request("DELETE", "/devices/" + unknown, {}, alice.auth()), 404,
                     "not_found", "not found");
    EXPECT_EQ(server.request("DELETE", "/devices/not-a-uuid", {}, alice.auth()).status, 400);

    for (const std::string& name : {std::string("  spaced  "), std::string()}) {
        auto r = server.send_json("POST", "/devices/" + phone.device_id + "/rename",
                                  {{"name", name}}, alice.auth());
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(device_name(server, phone.device_id), name);
    }

    // Deleting the device in use: its token is refused from the next request on.
    auto gone = server.request("DELETE", "/devices/" + phone.device_id, {}, phone.auth());
    EXPECT_EQ(gone.status, 204);
    EXPECT_EQ(gone.body, "");
    EXPECT_EQ(server.get("/devices", phone.auth()).status, 401);
    auto list = server.get("/devices", alice.auth()).json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("id"), alice.device_id);
    expect_api_error(server.request("DELETE", "/devices/" + phone.device_id, {}, alice.auth()), 404,
                     "not_found", "not found");
}
