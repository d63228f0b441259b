// Registration, invites and the "/auth" routes as clients see them: who may register with and
// without --open-registration, each invite refusal, what a registration writes (in one
// transaction, with a new name drawn when the generated one is taken), and the invite list.
#include <gtest/gtest.h>

#include <regex>

#include "account_rows.hpp"
#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

// The pattern takes only lower-case version 4 UUIDs: the third group starts with 4 and the fourth
// with 8, 9, a or b. The tests use it with regex_match, so the whole string has to fit and nothing
// may stand before or after the id.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Counts the whole table, the callers that a test made itself included, so tests compare a count
// taken before a step with one taken after it rather than with a fixed number.
std::int64_t identities(LiveServer& s) {
    return sql_count(s, "SELECT COUNT(*) FROM identities");
}

}  // namespace

// The server runs without --open-registration, so the invite decides. Alice makes two invites, one
// left valid and one revoked. All refusals come first, so that the unchanged counts after them
// show that none of them wrote anything.
TEST(Register, InviteModeRefusesWithoutAValidInvite) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    // The whole answer is kept, not just the token, so that the comparison at the end notices a
    // change in any of its fields.
    auto invite = server.send_json("POST", "/invites", json::object(), alice.auth()).json();
    std::string token = invite.at("token");
    auto revoked = server.send_json("POST", "/invites", json::object(), alice.auth()).json();
    ASSERT_EQ(server
                  .request("DELETE", "/invites/" + revoked.at("token").get<std::string>(), {},
                           alice.auth())
                  .status,
              200);

    // The same token in capitals has to count as unknown, which shows that invite tokens are
    // compared with regard to case. The cast to unsigned char is needed because toupper is
    // undefined for negative values.
    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        json body;
        std::string reason;
    } cases[] = {
        {json::object(), "invite_required"},
        {{{"invite_token", nullptr}}, "invite_required"},
        {{{"invite_token", ""}}, "invalid_invite"},
        {{{"invite_token", "never-issued"}}, "invalid_invite"},
        {{{"invite_token", upper}}, "invalid_invite"},
        {{{"invite_token", revoked.at("token")}}, "invite_revoked"},
    };
    // Taken after alice and her invites exist, so only the refused registrations below could
    // change it.
    std::int64_t before = identities(server);
    // A missing token and a null one both count as no invite given, while an empty string counts
    // as a given token that matches none, hence the different reasons.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        expect_api_error(server.send_json("POST", "/register", c.body), 403, "forbidden",
                         "forbidden: " + c.reason);
    }
    EXPECT_EQ(identities(server), before);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM devices"), 2);  // bootstrap and alice

    // A valid invite admits any number of registrations and is not used up.
    auto one = server.send_json("POST", "/register", {{"invite_token", token}});
    // The same token a second time: had the first registration used it up, this one would be
    // refused.
    auto two = server.send_json("POST", "/register", {{"invite_token", token}});
    ASSERT_EQ(one.status, 200) << one.body;
    ASSERT_EQ(two.status, 200) << two.body;
    EXPECT_NE(one.json().at("identity_id"), two.json().at("identity_id"));
    auto listed = server.get("/invites", alice.auth()).json();
    // The list is newest first, so the revoked invite, made second, is at 0 and the valid one at
    // 1.
    EXPECT_EQ(listed.at(1), invite);  // unchanged, revoked_at still null
}

// With the flag a token in the body is not looked at: none, a revoked one and one never issued all
// register. The three stay below the ten registrations an hour that one address has.
TEST(Register, OpenRegistrationIgnoresInvites) {
    LiveServer server({"--open-registration"});
    Caller alice = server.make_caller("alice");
    auto revoked = server.send_json("POST", "/invites", json::object(), alice.auth()).json();
    std::string token = revoked.at("token");
    ASSERT_EQ(server.request("DELETE", "/invites/" + token, {}, alice.auth()).status, 200);
    for (const json& body :
         {json::object(), json{{"invite_token", token}}, json{{"invite_token", "never-issued"}}}) {
        auto r = server.send_json("POST", "/register", body);
        EXPECT_EQ(r.status, 200) << body.dump() << r.body;
    }
    // The framework refuses bodies that are no RegisterBody.
    EXPECT_EQ(
        server.request("POST", "/register", "not json", {{"Content-Type", "application/json"}})
            .status,
        400);
}

// Open registration makes rows for good, so each address (an IPv6 /64 as one) registers at most
// 10 times an hour; the refusal says when to come back, writes nothing, and spends nothing of
// another address's share.
TEST(Register, OpenRegistrationIsLimitedPerAddress) {
    LiveServer server({"--open-registration"});
    for (int i = 0; i < 10; ++i) {
        auto r = server.send_json("POST", "/register", json::object());
        ASSERT_EQ(r.status, 200) << i << ": " << r.body;
    }
    // Counted after the ten that were admitted, so the comparison below is about the refused one
    // alone.
    std::int64_t before = identities(server);
    auto refused = server.send_json("POST", "/register", json::object());
    expect_api_error(refused, 429, "rate_limited",
                     "rate limited: too many registrations, try later");
    const std::string retry = refused.header("retry-after");
    // Only a positive whole number of seconds without leading zeros passes. This has to be an
    // ASSERT, since stoi below throws on text that is no number.
    ASSERT_TRUE(std::regex_match(retry, std::regex("[1-9][0-9]*"))) << retry;
    // A registration counts for at most one and a half windows of an hour: 1.5 * 3600 = 5400
    // seconds.
    EXPECT_LE(std::stoi(retry), 5400);
    EXPECT_EQ(identities(server), before);

    // curl's --interface sets the source address of the connection, so the server sees two other
    // loopback addresses as clients. The exit code is checked apart from the status, so that a
    // curl that could not bind or connect is not mistaken for an answer of the server.
    for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
        int rc = 0;
        std::string status = run_capture(
            "curl -s -o /dev/null -w '%{http_code}' -X POST -H "
            "'Content-Type: application/json' -d '{}' --interface " +
                std::string(address) + " " + server.base_url() + "/register",
            &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(status, "200") << address;
    }
    // The registrations from the other addresses gave the first one nothing back: its share is
    // still spent.
    EXPECT_EQ(server.send_json("POST", "/register", json::object()).status, 429);
}

// --legacy-device-tokens is there for the last step, which uses the JWT of the registration
// directly as a bearer token. The steps before it compare the answer with the stored rows and the
// token's claims.
TEST(Register, WritesAnIdentityWithItsDeviceAndBoardAndAWorkingToken) {
    LiveServer server({"--open-registration", "--legacy-device-tokens"});
    auto r = server.send_json("POST", "/register", json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    auto j = r.json();
    std::string id = j.at("identity_id"), device = j.at("device_id"), jwt = j.at("jwt");
    // Checked on the raw text, because the order of the keys is lost once the body is parsed: json
    // keeps its keys sorted.
    EXPECT_TRUE(r.body.starts_with("{\"jwt\":")) << r.body;
    EXPECT_TRUE(std::regex_match(id, kUuid));
    EXPECT_TRUE(std::regex_match(device, kUuid));

    // The name is made from the first eight characters of the id: an id that starts with 1a2b3c4d-
    // gives user-1a2b3c4d.
    EXPECT_EQ(sql_text(server, "SELECT friendly_name FROM identities WHERE id = '" + id + "'"),
              "user-" + id.substr(0, 8));
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM identities WHERE id = '" + id +
                                    "' AND public_key_x25519 IS NULL AND embeddings_enabled = 0"),
              1);
    // The device is a placeholder named web with empty keys. This count shows that the row is as
    // expected, and the next one, without the conditions, that the identity has no other device.
    // The boards are checked in the same two steps.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM devices WHERE identity_id = '" + id +
                                    "' AND id = '" + device +
                                    "' AND name = 'web' AND pub_key_x25519 = '' AND "
                                    "pub_key_ed25519 = ''"),
              1);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM devices WHERE identity_id = '" + id + "'"),
              1);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM boards WHERE identity_id = '" + id +
                                    "' AND name = 'Notes' AND position = 0 AND board_kind = "
                                    "'regular'"),
              1);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM boards WHERE identity_id = '" + id + "'"), 1);

    auto claims = jwt_claims(jwt);
    // The subject of the token is the device, not the identity, which has a claim of its own.
    EXPECT_EQ(claims.at("sub"), device);
    EXPECT_EQ(claims.at("identity_id"), id);
    // The token lasts 30 days: 30 * 24 * 3600 = 2592000 seconds. Taking the difference of the two
    // claims keeps the check free of the clock.
    EXPECT_EQ(claims.at("exp").get<std::int64_t>() - claims.at("iat").get<std::int64_t>(), 2592000);
    // The token verifies with the server's key: it is accepted as a legacy bearer token.
    auto me = server.get("/identity/me", {{"Authorization", "Bearer " + jwt}});
    EXPECT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json().at("id"), id);
}

TEST(Register, ATakenGeneratedNameDrawsANewIdentity) {
    LiveServer server({"--open-registration"});
    // The first insert of an identity is ignored, as a clash of names would make it, and the
    // name it tried is kept aside.
    ASSERT_TRUE(server.db().run(kuv::storage::execute, "CREATE TABLE tried (name TEXT)"));
    // RAISE(IGNORE) skips the insert without an error and rolls nothing back, so the name written
    // to tried stays. That row makes the WHEN condition false from then on, and the second insert
    // goes through.
    ASSERT_TRUE(server.db().run(
        kuv::storage::execute,
        "CREATE TRIGGER clash BEFORE INSERT ON identities WHEN (SELECT COUNT(*) FROM tried) = 0 "
        "BEGIN INSERT INTO tried VALUES (NEW.friendly_name); SELECT RAISE(IGNORE); END"));
    Caller c = register_caller(server);
    // One row means that the trigger fired once: one identity was skipped and the next one stored.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM tried"), 1);
    auto me = server.get("/identity/me", c.auth());
    ASSERT_EQ(me.status, 200) << me.body;
    // The stored name still fits the stored id, so the retry drew a new id along with the name
    // instead of changing the name alone.
    EXPECT_EQ(me.json().at("friendly_name"), "user-" + c.identity_id.substr(0, 8));
    EXPECT_NE(sql_text(server, "SELECT name FROM tried"),
              me.json().at("friendly_name").get<std::string>());
    // Device and board belong to the identity that was stored.
    EXPECT_EQ(sql_count(server,
                        "SELECT COUNT(*) FROM devices d JOIN boards b ON b.identity_id = "
                        "d.identity_id WHERE d.identity_id = '" +
                            c.identity_id + "'"),
              1);
}

TEST(Register, AFailedWriteLeavesNoPartOfTheAccount) {
    LiveServer server({"--open-registration"});
    std::int64_t identities_before = identities(server);
    std::int64_t devices_before = sql_count(server, "SELECT COUNT(*) FROM devices");
    // RAISE(ABORT) makes the insert of the board fail with an error, so the registration cannot
    // complete. The identity and the device must then be missing too, which the counts at the end
    // check.
    ASSERT_TRUE(server.db().run(
        kuv::storage::execute,
        "CREATE TRIGGER no_boards BEFORE INSERT ON boards BEGIN SELECT RAISE(ABORT, 'no "
        "boards'); END"));
    auto r = server.send_json("POST", "/register", json::object());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json().at("code"), "internal");
    // Only the start of the message is fixed; what follows comes from the database.
    EXPECT_TRUE(
        r.json().at("message").get<std::string>().starts_with("internal error: database error: "))
        << r.body;
    EXPECT_EQ(identities(server), identities_before);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM devices"), devices_before);
}

TEST(Invites, CreateListNewestFirstAndRevokeOnce) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    EXPECT_EQ(server.get("/invites", alice.auth()).body, "[]");

    // A label that is missing or null becomes an empty string, and a given one is kept as sent,
    // with its outer spaces.
    struct Case {
        json body;
        std::string label;
    } cases[] = {
        {json::object(), ""},
        {{{"label", nullptr}}, ""},
        {{{"label", "  for carol  "}}, "  for carol  "},
    };
    std::vector<json> made;
    for (const auto& c : cases) {
        auto r = server.send_json("POST", "/invites", c.body, alice.auth());
        ASSERT_EQ(r.status, 200) << r.body;
        auto j = r.json();
        EXPECT_TRUE(std::regex_match(j.at("token").get<std::string>(), kUuid));
        EXPECT_EQ(j.at("label"), c.label);
        EXPECT_TRUE(j.at("revoked_at").is_null());
        // The raw text shows that revoked_at is written out as null, as the last key, and not left
        // out.
        EXPECT_TRUE(r.body.ends_with(",\"revoked_at\":null}")) << r.body;
        made.push_back(j);
    }
    EXPECT_NE(made[0].at("token"), made[1].at("token"));
    // Bob's invite is the newest of all, so it would come first in alice's list if the list were
    // not kept to the caller's own.
    server.send_json("POST", "/invites", {{"label", "bob's"}}, bob.auth());

    auto listed = server.get("/invites", alice.auth()).json();
    ASSERT_EQ(listed.size(), 3u);  // bob's never shows
    // made is in the order of creation, so the list has to be its reverse, with each invite equal
    // in every field to what its creation answered.
    EXPECT_EQ(listed[0], made[2]);
    EXPECT_EQ(listed[1], made[1]);
    EXPECT_EQ(listed[2], made[0]);

    // The middle invite is the one revoked, at index 1 in both orders. It is read there again
    // later, so a revoked invite has to stay in the list and keep its place.
    std::string token = made[1].at("token");
    // Another identity cannot revoke it, and it still admits registrations afterwards.
    expect_api_error(server.request("DELETE", "/invites/" + token, {}, bob.auth()), 404,
                     "not_found", "not found");
    auto first = server.request("DELETE", "/invites/" + token, {}, alice.auth());
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"status":"revoked"})");
    auto revoked_at = server.get("/invites", alice.auth()).json()[1].at("revoked_at");
    ASSERT_TRUE(revoked_at.is_string());
    // Revoking twice gets the same 404 as an invite of someone else or one never issued.
    expect_api_error(server.request("DELETE", "/invites/" + token, {}, alice.auth()), 404,
                     "not_found", "not found");
    expect_api_error(server.request("DELETE", "/invites/never-issued", {}, alice.auth()), 404,
                     "not_found", "not found");
    // The failed second try did not move the time of the first revocation.
    EXPECT_EQ(server.get("/invites", alice.auth()).json()[1].at("revoked_at"), revoked_at);
    expect_api_error(server.send_json("POST", "/register", {{"invite_token", token}}), 403,
                     "forbidden", "forbidden: invite_revoked");

    // Without credentials both routes answer 401, even for an invite that does not exist, where a
    // signed-in caller gets 404. The string_view is needed to compare the text, as == on two char
    // pointers compares addresses.
    for (const char* path : {"/invites", "/invites/x"})
        EXPECT_EQ(
            server.request(std::string_view(path) == "/invites" ? "GET" : "DELETE", path).status,
            401);
}

// An invite has to stay valid without the identity that made it, so deleting an account must not
// take its invites along.
TEST(Invites, AnInviteOutlivesItsCreator) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    std::string token =
        server.send_json("POST", "/invites", json::object(), alice.auth()).json().at("token");
    ASSERT_EQ(server.request("DELETE", "/identity/me", {}, alice.auth()).status, 204);
    EXPECT_EQ(server.send_json("POST", "/register", {{"invite_token", token}}).status, 200);
}

TEST(AuthRoutes, RegisterDeviceForTheCallersOwnIdentity) {
    LiveServer server({"--legacy-device-tokens"});
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    // The capitals tell the id as sent from the id as stored: the token carries it unchanged,
    // while the device list and the table have it in lower case.
    std::string upper_id = "A1B2C3D4-0000-4000-8000-00000000000A";
    json body = {{"device_id", upper_id},
                 {"identity_id", alice.identity_id},
                 {"pub_key_x25519", "x-key"},
                 {"pub_key_ed25519", "  ed key  "},
                 {"name", "laptop"}};
    // Refused without credentials. The same body succeeds next, which it could not if this request
    // had stored the device, because an id that is taken fails.
    EXPECT_EQ(server.send_json("POST", "/auth/device", body).status, 401);

    auto r = server.send_json("POST", "/auth/device", body, alice.auth());
    ASSERT_EQ(r.status, 201) << r.body;
    std::string token = r.json().at("token");
    EXPECT_EQ(r.body, json({{"token", token}}).dump());
    auto claims = jwt_claims(token);
    EXPECT_EQ(claims.at("sub"), upper_id);  // as sent
    EXPECT_EQ(claims.at("identity_id"), alice.identity_id);
    EXPECT_EQ(claims.at("exp").get<std::int64_t>() - claims.at("iat").get<std::int64_t>(), 2592000);
    // The new token is used as a legacy bearer token, so it has to be accepted although its
    // subject is in capitals and the stored id is not.
    auto devices = server.get("/devices", {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(devices.status, 200) << devices.body;
    // The list may hold other devices of alice's, so the new one is searched for. Without the flag
    // the loop would pass if it were missing.
    bool found = false;
    for (const auto& d : devices.json())
        if (d.at("id") == "a1b2c3d4-0000-4000-8000-00000000000a") {
            found = true;
            EXPECT_EQ(d.at("name"), "laptop");
            EXPECT_EQ(d.at("pub_key_ed25519"), "  ed key  ");
        }
    EXPECT_TRUE(found) << devices.body;

    // The same id again, with other keys and name, fails on the key and leaves the first device
    // as it was.
    json same_id = body;
    same_id["name"] = "phone";
    same_id["pub_key_ed25519"] = "other key";
    auto again = server.send_json("POST", "/auth/device", same_id, alice.auth());
    EXPECT_EQ(again.status, 500);
    EXPECT_EQ(again.json().at("code"), "internal");
    EXPECT_TRUE(again.json().at("message").get<std::string>().starts_with("storage error: "));
    // One row with the first name, key and owner shows that the second request neither replaced
    // the device nor changed it.
    EXPECT_EQ(sql_count(server,
                        "SELECT COUNT(*) FROM devices WHERE id = "
                        "'a1b2c3d4-0000-4000-8000-00000000000a' AND name = 'laptop' AND "
                        "pub_key_ed25519 = '  ed key  ' AND identity_id = '" +
                            alice.identity_id + "'"),
              1);

    // The first case has both ids wrong and gets the message about device_id, so that one is
    // checked first. The second has a valid device_id, which lets the check of identity_id be
    // reached.
    struct Case {
        std::string device_id, identity_id;
        int status;
        std::string message;
    } cases[] = {
        {"not-a-uuid", "nor-this", 400, "bad request: invalid device_id"},
        {"b1b2c3d4-0000-4000-8000-00000000000b", "nor-this", 400,
         "bad request: invalid identity_id"},
    };
    for (const auto& c : cases) {
        json b = body;
        b["device_id"] = c.device_id;
        b["identity_id"] = c.identity_id;
        expect_api_error(server.send_json("POST", "/auth/device", b, alice.auth()), c.status,
                         "bad_request", c.message);
    }
    // Both ids are well formed here, so the refusal is about the owner: alice may not add a device
    // to bob's identity, and no row is written.
    json other = body;
    other["device_id"] = "c1b2c3d4-0000-4000-8000-00000000000c";
    other["identity_id"] = bob.identity_id;
    auto refused = server.send_json("POST", "/auth/device", other, alice.auth());
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json().at("code"), "forbidden");
    EXPECT_EQ(sql_count(server,
                        "SELECT COUNT(*) FROM devices WHERE id = "
                        "'c1b2c3d4-0000-4000-8000-00000000000c'"),
              0);
}

TEST(AuthRoutes, RegisterIdentityIsAStubThatStoresNothing) {
    LiveServer server;
    std::int64_t before = identities(server);
    auto r = server.send_json("POST", "/auth/register",
                              {{"uuid", "u"}, {"pseudo", "p"}, {"avatar", "a"}});
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(identities(server), before);
    // Without avatar the body is refused with 422, so the stub still checks its fields although it
    // stores none of them.
    auto missing = server.send_json("POST", "/auth/register", {{"uuid", "u"}, {"pseudo", "p"}});
    EXPECT_EQ(missing.status, 422) << missing.body;
}
