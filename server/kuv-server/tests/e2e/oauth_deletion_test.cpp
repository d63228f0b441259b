// Deleting an identity, or only the device behind a browser session, is final for OAuth too:
// the session approves nothing more, and nothing issued before it can be exchanged or refreshed,
// also when the deletion races the requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "kuv/storage/query.hpp"
#include "live_server.hpp"
#include "oauth_client.hpp"

using namespace kuv::testing;

namespace {

// Runs consent, exchange and refresh against a live server, deletes the holder, then compares the
// replies with the rows left in the grant tables. Deleted picks the DELETE request, the column to
// count by and the trace label, so the same steps serve both kinds. One client is registered up
// front, and each later caller logs in to a copy of that flow, sharing the client but holding its
// own cookie. The first test takes the steps in a fixed order; the second repeats them on a thread
// while the main thread deletes.
enum class Deleted { Identity, Device };

const char* name_of(Deleted d) {
    return d == Deleted::Identity ? "identity" : "device";
}

// The caller deletes itself: both requests carry its own credentials, and the device path names
// its own device_id.
HttpReply delete_holder(LiveServer& s, const Caller& c, Deleted what) {
    if (what == Deleted::Identity) return s.request("DELETE", "/identity/me", {}, c.auth());
    return s.request("DELETE", "/devices/" + c.device_id, {}, c.auth());
}

// The caller's rows in the grant tables (of its device, for a device deletion).
std::int64_t grant_rows(LiveServer& s, const Caller& c, Deleted what) {
    std::int64_t total = 0;
    for (std::string table : {"oauth_auth_codes", "oauth_refresh_tokens"}) {
        // Table and column names cannot be bound as parameters, so they are joined in from the
        // fixed choices here; the id itself is bound.
        const std::string sql =
            "SELECT COUNT(*) FROM " + table +
            (what == Deleted::Identity ? " WHERE identity_id = ?" : " WHERE device_id = ?");
        auto n = s.read_db([&](kuv::storage::Connection& conn) {
            return kuv::storage::fetch_optional(
                conn, sql, kuv::storage::first_i64,
                what == Deleted::Identity ? c.identity_id : c.device_id);
        });
        // COUNT(*) yields a row even for an empty table, so a missing row is an error. Counting it
        // as 0 would let the callers' checks for 0 pass.
        if (!n) throw std::runtime_error("no row to count: " + sql);
        total += *n;
    }
    return total;
}

// The same client, with a session of another caller.
OAuthFlow logged_in(const OAuthFlow& flow, const Caller& caller) {
    // The copy keeps the client_id; the cookie is what gets replaced.
    OAuthFlow other = flow;
    auto login = flow.server.send_json("POST", "/login",
                                       {{"device_token", flow.server.device_token(caller)}});
    EXPECT_EQ(login.status, 200) << login.body;
    std::string set_cookie = login.header("set-cookie");
    // A Cookie header carries just name=value, so the attributes from the first ';' on are cut
    // off. Without a ';' the whole text is kept.
    other.cookie = set_cookie.substr(0, set_cookie.find(';'));
    return other;
}

HttpReply refresh(const OAuthFlow& flow, const std::string& token) {
    return flow.token(
        {{"grant_type", "refresh_token"}, {"refresh_token", token}, {"client_id", flow.client_id}});
}

// A failed reply is recorded and gives an empty token, so the caller goes on without reading a
// member the error body may lack.
std::string refresh_token_of(const HttpReply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json()["refresh_token"].get<std::string>() : std::string();
}

// As a code or refresh token that was never issued is refused.
void expect_unknown_grant(const HttpReply& r, std::string_view what) {
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["message"], "bad request: invalid_grant") << r.body;
    EXPECT_EQ(r.json()["error_description"], "unknown " + std::string(what)) << r.body;
}

}  // namespace

TEST(OAuthDeletion, ASessionAndItsGrantsEndWithTheIdentityOrTheDevice) {
    LiveServer server;
    Caller first = server.make_caller("first");
    // The caller that set up the client is not deleted in either round, so the refusals below
    // follow from alice's deletion.
    const OAuthFlow client(server, first);
    for (Deleted what : {Deleted::Identity, Deleted::Device}) {
        SCOPED_TRACE(name_of(what));
        Caller alice = server.make_caller(std::string("alice-") + name_of(what));
        Caller bystander = server.make_caller(std::string("bob-") + name_of(what));
        OAuthFlow flow = logged_in(client, alice);
        OAuthFlow other = logged_in(client, bystander);

        std::string token = refresh_token_of(flow.exchange(flow.approve()));
        // Refreshing once leaves a token that came from a refresh instead of from a code exchange.
        token = refresh_token_of(refresh(flow, token));
        // This code stays unexchanged and the form below is fetched while the session still works,
        // so both predate the deletion and are used after it.
        const std::string unexchanged = flow.approve();
        auto page = flow.consent_page();
        ASSERT_EQ(page.status, 200);
        auto form = OAuthFlow::hidden_fields(page.body);
        form["action"] = "approve";
        std::string others_token = refresh_token_of(other.exchange(other.approve()));

        auto deleted = delete_holder(server, alice, what);
        ASSERT_EQ(deleted.status, 204) << deleted.body;

        EXPECT_EQ(flow.consent_page().status, 401);
        EXPECT_EQ(flow.decide(form).status, 401);
        // Denying is refused like approving, so the session is what counts and not the chosen
        // action.
        form["action"] = "deny";
        EXPECT_EQ(flow.decide(form).status, 401);
        expect_unknown_grant(flow.exchange(unexchanged), "code");
        expect_unknown_grant(refresh(flow, token), "refresh_token");
        // A refused request alone would not show that the rows are gone, hence the count.
        EXPECT_EQ(grant_rows(server, alice, what), 0);

        // Another identity's session and grant are untouched.
        EXPECT_EQ(other.consent_page().status, 200);
        EXPECT_EQ(refresh(other, others_token).status, 200);
    }
}

// Requests that race the deletion: whatever ran before it is removed by it, whatever runs after
// it is refused, and nothing of the holder is left.
TEST(OAuthDeletion, GrantsRacingTheDeletionLeaveNothing) {
    LiveServer server;
    Caller first = server.make_caller("first");
    const OAuthFlow client(server, first);
    (void)server.db();
    for (int trial = 0; trial < 16; ++trial) {
        // Even trials delete the identity and odd ones the device, eight of each.
        const Deleted what = trial % 2 ? Deleted::Device : Deleted::Identity;
        SCOPED_TRACE(std::string(name_of(what)) + " trial " + std::to_string(trial));
        Caller alice = server.make_caller("racer-" + std::to_string(trial));
        const OAuthFlow flow = logged_in(client, alice);
        std::string token = refresh_token_of(flow.exchange(flow.approve()));

        std::atomic<bool> gone{false};
        std::atomic<int> granted_after{0};
        std::thread grants([&] {
            // Until two rounds have started after the deletion ended.
            for (int after = 0; after < 2;) {
                // Read once at the start of a round: a round already under way when the deletion
                // ends may still have had successes before it, so its results are not held against
                // the server.
                const bool started_after = gone.load();
                auto page = flow.consent_page();
                if (page.status == 200) {
                    auto form = OAuthFlow::hidden_fields(page.body);
                    form["action"] = "approve";
                    auto decision = flow.decide(form);
                    if (started_after && decision.status == 303) ++granted_after;
                    if (auto code = query_param(decision.header("location"), "code")) {
                        auto exchanged = flow.exchange(*code);
                        if (started_after && exchanged.status == 200) ++granted_after;
                    }
                } else if (started_after && page.status != 401) {
                    ++granted_after;
                }
                auto refreshed = refresh(flow, token);
                if (refreshed.status == 200) {
                    // Each success supplies the token for the next round, so the refresh keeps
                    // trying the newest one.
                    token = refreshed.json()["refresh_token"];
                    if (started_after) ++granted_after;
                }
                if (started_after) ++after;
            }
        });
        // The delay grows from 0 ms in trial 0 to 45 ms in trial 15, so the deletion lands at
        // different points of the thread's rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(trial * 3));
        auto deleted = delete_holder(server, alice, what);
        // Set once the reply has arrived; the thread's loop cannot end before it sees this.
        gone = true;
        // Joined before the checks, so no request is still running when the rows are counted.
        grants.join();
        EXPECT_EQ(deleted.status, 204) << deleted.body;
        EXPECT_EQ(granted_after.load(), 0);
        EXPECT_EQ(grant_rows(server, alice, what), 0);
    }
}
