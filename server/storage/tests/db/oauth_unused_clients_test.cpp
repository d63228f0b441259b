// Clients that hold no grant: kept for a bounded time and up to a bounded number, the oldest of
// the largest address group going first, with their codes; those holding a grant are never
// touched, and one whose every grant has ended counts as unused again.
#include <gtest/gtest.h>

#include <functional>

#include "kuv/storage/oauth/auth_codes.hpp"
#include "kuv/storage/oauth/clients.hpp"
#include "kuv/storage/oauth/grants.hpp"
#include "kuv/storage/oauth/refresh_tokens.hpp"
#include "test_db.hpp"

using namespace kuv::storage;
using namespace std::chrono_literals;
using kuv::platform::now_utc;
using kuv::platform::Uuid;

namespace {

class UnusedClients : public kuv::storage::testing::OAuthRowsTest {
  protected:
    // Registers "c<n>" from `group` at t0 + n seconds under `bound`, with one unexchanged code.
    void add(int n, const UnusedClientBound& bound, std::string_view group = "") {
        OAuthClient c = public_client("c" + std::to_string(n));
        auto r = pool.run([&](Connection& conn) {
            return register_oauth_client(conn, c, group, bound, t0 + std::chrono::seconds(n));
        });
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_TRUE(pool.run(insert_auth_code,
                             unexchanged_code("code-" + c.client_id, c.client_id, Uuid::new_v4(),
                                              Uuid::new_v4(), now_utc() + 1h)));
    }
    // Registers `id` now, with no code.
    void add_now(const std::string& id, const UnusedClientBound& bound) {
        ASSERT_TRUE(pool.run(register_oauth_client, public_client(id), "", bound, now_utc()));
    }
    void use(int n) { ASSERT_TRUE(pool.run(mark_oauth_client_used, "c" + std::to_string(n))); }
    // The clients kept, in registration order, and how many codes are left.
    std::string clients() {
        auto ids =
            pool.run(fetch_all,
                     "SELECT client_id FROM oauth_clients ORDER BY CAST(SUBSTR(client_id, 2) AS "
                     "INTEGER)",
                     first_text);
        EXPECT_TRUE(ids);
        std::string out;
        for (const auto& id : ids.value_or(std::vector<std::string>{})) out += id + " ";
        auto codes = pool.run(fetch_optional, "SELECT COUNT(*) FROM oauth_auth_codes", first_i64);
        return out + "codes " + std::to_string(codes && *codes ? **codes : -1);
    }

    const Timestamp t0 = std::chrono::floor<std::chrono::seconds>(now_utc()) - 48h;
};

}  // namespace

TEST_F(UnusedClients, TheOldestUnusedGoFirstAndUsedOnesAreNotCounted) {
    const UnusedClientBound bound{.max_unused = 3, .lifetime = 24h};
    for (int n = 0; n < 4; ++n) add(n, bound);
    EXPECT_EQ(clients(), "c1 c2 c3 codes 3");
    use(1);
    add(4, bound);
    add(5, bound);
    // c1 was exchanged: it stays, and three unused are kept beside it.
    EXPECT_EQ(clients(), "c1 c3 c4 c5 codes 4");
    // A client kept before the table knew of it is never counted or removed.
    ASSERT_TRUE(pool.run(execute, "DELETE FROM kuv_oauth_unused_clients WHERE client_id = 'c3'"));
    add(6, bound);
    EXPECT_EQ(clients(), "c1 c3 c4 c5 c6 codes 5");
}

TEST_F(UnusedClients, AnUnusedClientLastsItsLifetime) {
    const UnusedClientBound bound{.max_unused = 100, .lifetime = 10s};
    add(0, bound);
    add(1, bound);
    use(0);
    add(10, bound);  // c1 is 9 s old
    EXPECT_EQ(clients(), "c0 c1 c10 codes 3");
    add(11, bound);  // now 10 s
    EXPECT_EQ(clients(), "c0 c10 c11 codes 3");
}

// The group holding the most gives way first, however recent its clients: a flood from one
// group removes only its own; of two groups holding as many, the one with the older client.
TEST_F(UnusedClients, TheLargestGroupGivesWayFirst) {
    const UnusedClientBound bound{.max_unused = 4, .lifetime = 24h};
    add(0, bound, "victim");
    add(1, bound, "other");
    for (int n = 2; n < 10; ++n) add(n, bound, "flood");
    EXPECT_EQ(clients(), "c0 c1 c8 c9 codes 4");
    // Two groups of one and "flood" of two: "flood" again.
    add(10, bound, "other");
    EXPECT_EQ(clients(), "c0 c1 c9 c10 codes 4");
    // Now "other" holds two.
    add(11, bound, "new");
    EXPECT_EQ(clients(), "c0 c9 c10 c11 codes 4");
    // Every group holds one: the oldest client overall.
    add(12, bound, "flood");
    EXPECT_EQ(clients(), "c9 c10 c11 c12 codes 4");
}

// A client that exchanged a code holds a grant: kept while a refresh token of it lives. Once its
// every grant has ended (revoked, expired, or gone with its holder) it counts as unused from that
// moment: removed a lifetime later, or by the bound.
TEST_F(UnusedClients, AClientWhoseEveryGrantEndedIsUnusedAgain) {
    const UnusedClientBound bound{.max_unused = 100, .lifetime = 24h};
    struct Case {
        const char* name;
        std::function<void(const RefreshToken&)> end;
    };
    const Case cases[] = {
        {"revoked",
         [&](const RefreshToken& t) { ASSERT_TRUE(pool.run(revoke_refresh_token, t.token_id)); }},
        {"chain revoked",
         [&](const RefreshToken& t) { ASSERT_TRUE(pool.run(revoke_refresh_chain, t.token_id)); }},
        {"holder deleted",
         [&](const RefreshToken& t) {
             ASSERT_TRUE(pool.run([&](Connection& c) {
                 return delete_holder_grants(c, t.identity_id, t.device_id);
             }));
         }},
        {"expired",
         [&](const RefreshToken& t) {
             ASSERT_TRUE(pool.run(execute,
                                  "UPDATE oauth_refresh_tokens SET expires_at = ? WHERE "
                                  "identity_id = ?",
                                  now_utc() - 1h, t.identity_id));
             add_now(t.identity_id.to_string(), bound);  // the next registration finds it
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string(c.name) + " client";
        add_now(id, bound);
        ASSERT_TRUE(pool.run(mark_oauth_client_used, id));
        RefreshToken two[2];
        for (auto& t : two) {
            t = RefreshToken{Uuid::new_v4(), id,           Uuid::new_v4(),
                             Uuid::new_v4(), "notes:read", now_utc() + 24h,
                             std::nullopt};
            ASSERT_TRUE(pool.run(issue_refresh_token, t));
        }
        auto unused = [&] {
            auto k = pool.run(fetch_optional,
                              "SELECT COUNT(*) FROM kuv_oauth_unused_clients WHERE client_id = ?",
                              first_i64, id);
            return k && *k ? **k : -1;
        };
        // One grant ending leaves the other: still held.
        c.end(two[0]);
        EXPECT_EQ(unused(), 0);
        c.end(two[1]);
        EXPECT_EQ(unused(), 1);
        // Unused from now on: a lifetime from now it goes, tokens and all.
        ASSERT_TRUE(pool.run(execute,
                             "UPDATE kuv_oauth_unused_clients SET registered_at = registered_at - "
                             "86400 WHERE client_id = ?",
                             id));
        add_now(id + " next", bound);
        auto left = pool.run(fetch_optional,
                             "SELECT (SELECT COUNT(*) FROM oauth_clients WHERE client_id = ?1) + "
                             "(SELECT COUNT(*) FROM oauth_refresh_tokens WHERE client_id = ?1)",
                             first_i64, id);
        ASSERT_TRUE(left && *left);
        EXPECT_EQ(**left, 0);
    }
}

// A live unexchanged code is a grant too: a client whose tokens are all revoked while its user
// is consenting again stays held.
TEST_F(UnusedClients, ALiveCodeHoldsTheClient) {
    const UnusedClientBound bound{.max_unused = 100, .lifetime = 24h};
    add(1, bound);  // with a live code
    use(1);
    RefreshToken t{Uuid::new_v4(),  "c1",        Uuid::new_v4(), Uuid::new_v4(), "notes:read",
                   now_utc() + 24h, std::nullopt};
    ASSERT_TRUE(pool.run(issue_refresh_token, t));
    ASSERT_TRUE(pool.run(revoke_refresh_token, t.token_id));
    auto k = pool.run(fetch_optional, "SELECT COUNT(*) FROM kuv_oauth_unused_clients", first_i64);
    ASSERT_TRUE(k && *k);
    EXPECT_EQ(**k, 0);
}
