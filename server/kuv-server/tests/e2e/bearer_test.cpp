// Bearer authentication beyond the plain access token: legacy device tokens behind their flag,
// and tokens, already verified once, whose device is gone or now belongs to another identity.
#include <gtest/gtest.h>

#include "account_rows.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/devices.hpp"
#include "live_server.hpp"

using namespace kuv::testing;

namespace {

constexpr const char* kUnauthorized =
    R"({"code":"unauthorized","message":"unauthorized","protocol_version":"1.0"})";

}  // namespace

TEST(Bearer, LegacyDeviceTokensOnlyWithTheFlagAndEachUseIsLogged) {
    LiveServer plain;
    Caller a = plain.make_caller("alice");
    auto refused =
        plain.get("/notes/legacy-text", {{"Authorization", "Bearer " + plain.device_token(a)}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, kUnauthorized);

    LiveServer legacy({"--legacy-device-tokens"});
    EXPECT_NE(legacy.log().find("legacy device JWT acceptance is ENABLED"), std::string::npos);
    Caller b = legacy.make_caller("bob");
    const std::string device_token = legacy.device_token(b);
    auto ok = legacy.get("/notes/legacy-text", {{"Authorization", "Bearer " + device_token}});
    EXPECT_EQ(ok.status, 200) << ok.body;
    std::string log = legacy.log();
    EXPECT_NE(log.find("deprecated device JWT used"), std::string::npos) << log;
    EXPECT_NE(log.find("identity_id=" + b.identity_id), std::string::npos) << log;
    // Access tokens still work alongside.
    EXPECT_EQ(legacy.get("/notes/legacy-text", b.auth()).status, 200);

    // Both tokens were verified above and are remembered; the device is still looked up.
    ASSERT_TRUE(
        legacy.db().run(kuv::storage::remove_device, *kuv::platform::Uuid::parse(b.device_id)));
    for (const std::string& token : {device_token, b.token}) {
        auto r = legacy.get("/notes/legacy-text", {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, kUnauthorized);
    }
}

TEST(Bearer, ADeviceIdRecreatedUnderAnotherIdentityDoesNotReviveAToken) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    ASSERT_EQ(server.get("/notes/legacy-text", alice.auth()).status, 200);
    auto device = *kuv::platform::Uuid::parse(alice.device_id);
    ASSERT_TRUE(server.db().run(kuv::storage::remove_device, device));
    EXPECT_EQ(server.get("/notes/legacy-text", alice.auth()).status, 401);
    ASSERT_TRUE(recreate_device(server, device, bob.identity_id));
    auto r = server.get("/notes/legacy-text", alice.auth());
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, kUnauthorized);
}

// A busy database is no refusal of the token: the client is told to retry (503), not to drop
// its credentials.
TEST(Bearer, ABusyDatabaseWhileAuthenticatingIs503NotA401) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    // Hold SQLite's exclusive lock past the server's 5-second busy timeout.
    auto conn = server.db().acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("BEGIN EXCLUSIVE"));
    auto r = server.get("/notes/legacy-text", alice.auth());
    ASSERT_TRUE((*conn)->exec("ROLLBACK"));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json()["code"], "internal");
    EXPECT_EQ(r.header("retry-after"), "2");
    EXPECT_EQ(server.get("/notes/legacy-text", alice.auth()).status, 200);
}
