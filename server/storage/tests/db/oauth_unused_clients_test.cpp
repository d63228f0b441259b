// Clients that have completed no code exchange: kept for a bounded time and up to a bounded
// number, the oldest going first, with their codes; exchanged ones are never touched.
#include <gtest/gtest.h>

#include "kuv/storage/oauth/auth_codes.hpp"
#include "kuv/storage/oauth/clients.hpp"
#include "test_db.hpp"

using namespace kuv::storage;
using namespace std::chrono_literals;
using kuv::platform::now_utc;
using kuv::platform::Uuid;

namespace {

class UnusedClients : public kuv::storage::testing::OAuthRowsTest {
  protected:
    // Registers "c<n>" at t0 + n seconds under `bound`, with one unexchanged code.
    void add(int n, const UnusedClientBound& bound) {
        OAuthClient c = public_client("c" + std::to_string(n));
        auto r = pool.run([&](Connection& conn) {
            return register_oauth_client(conn, c, bound, t0 + std::chrono::seconds(n));
        });
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_TRUE(pool.run(insert_auth_code,
                             unexchanged_code("code-" + c.client_id, c.client_id, Uuid::new_v4(),
                                              Uuid::new_v4(), now_utc() + 1h)));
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
