// Grants: the link from a code to its first refresh token, and the revocation of a code's
// grant or of a whole rotation chain.
#include <gtest/gtest.h>

#include "kuv/storage/oauth/auth_codes.hpp"
#include "kuv/storage/oauth/clients.hpp"
#include "kuv/storage/oauth/grants.hpp"
#include "test_db.hpp"

using namespace kuv::storage;
using namespace std::chrono_literals;
using kuv::platform::now_utc;
using kuv::platform::Uuid;

namespace {

class GrantStore : public kuv::storage::testing::OAuthRowsTest {
  protected:
    void SetUp() override {
        OAuthRowsTest::SetUp();
        ASSERT_TRUE(pool.run(insert_oauth_client, public_client("client-1")));
    }
    RefreshToken token() {
        return RefreshToken{Uuid::new_v4(), "client-1", identity,    device,
                            "notes:read",   now + 1h,   std::nullopt};
    }
    // A code exchanged for its first token.
    RefreshToken exchanged(const std::string& code) {
        EXPECT_TRUE(pool.run(insert_auth_code,
                             unexchanged_code(code, "client-1", identity, device, now + 1h)));
        auto first = token();
        auto r = pool.run(issue_refresh_token_for_code, first, code);
        EXPECT_TRUE(r) << r.error().message();
        return first;
    }
    // Rotates `from` `n` times; the tokens in rotation order.
    std::vector<RefreshToken> rotated(const RefreshToken& from, int n) {
        std::vector<RefreshToken> chain{from};
        for (int i = 0; i < n; ++i) {
            chain.push_back(token());
            auto r = pool.run(rotate_refresh_token, chain[i].token_id, chain.back(), now);
            EXPECT_TRUE(r && *r);
        }
        return chain;
    }
    std::optional<Timestamp> revoked_at(const RefreshToken& t) {
        auto r = pool.run(fetch_refresh_token, t.token_id);
        EXPECT_TRUE(r && *r);
        return r && *r ? (**r).revoked_at : std::nullopt;
    }

    Timestamp now = std::chrono::floor<std::chrono::seconds>(now_utc()) - 1min;
    Uuid identity = Uuid::new_v4();
    Uuid device = Uuid::new_v4();
};

}  // namespace

TEST_F(GrantStore, ARevokedCodeGrantEndsItsLiveTokenAndNoOther) {
    auto chain = rotated(exchanged("code-a"), 2);
    auto other = rotated(exchanged("code-b"), 1);
    ASSERT_TRUE(pool.run(revoke_code_grant, "code-a"));
    auto live_end = revoked_at(chain[2]);
    ASSERT_TRUE(live_end);
    EXPECT_GT(*live_end, now);
    // Tokens rotated before keep the time of their rotation.
    EXPECT_EQ(revoked_at(chain[0]), now);
    EXPECT_EQ(revoked_at(chain[1]), now);
    EXPECT_FALSE(revoked_at(other[1]));
    // A code that started nothing revokes nothing and is no error.
    ASSERT_TRUE(pool.run(revoke_code_grant, "never-issued"));
    EXPECT_FALSE(revoked_at(other[1]));
}

TEST_F(GrantStore, AChainIsRevokedFromAnyOfItsTokens) {
    for (int member = 0; member < 3; ++member) {
        SCOPED_TRACE(member);
        auto chain = rotated(exchanged("code-" + std::to_string(member)), 2);
        auto other = rotated(exchanged("other-" + std::to_string(member)), 2);
        ASSERT_TRUE(pool.run(revoke_refresh_chain, chain[member].token_id));
        EXPECT_TRUE(revoked_at(chain[2]));
        EXPECT_FALSE(revoked_at(other[2]));
    }
    // Up to the first token as well, should one still be active, and without a code behind it.
    auto first = token();
    ASSERT_TRUE(pool.run(issue_refresh_token, first));
    auto second = token();
    ASSERT_TRUE(pool.run(insert_refresh_token, second, first.token_id));
    ASSERT_TRUE(pool.run(revoke_refresh_chain, second.token_id));
    EXPECT_TRUE(revoked_at(first));
    EXPECT_TRUE(pool.run(revoke_refresh_chain, Uuid::new_v4()));
}

TEST_F(GrantStore, ACodeStartsOneGrant) {
    exchanged("code-a");
    auto second = token();
    EXPECT_FALSE(pool.run(issue_refresh_token_for_code, second, "code-a"));
    // The token of the refused link is not stored either.
    EXPECT_FALSE(*pool.run(fetch_refresh_token, second.token_id));
    auto n = pool.run(fetch_optional, "SELECT COUNT(*) FROM kuv_oauth_code_grants", first_i64);
    ASSERT_TRUE(n && *n);
    EXPECT_EQ(**n, 1);
}

// A deleted device takes its codes (with their grant links) and refresh tokens along; the
// identity's other devices, and other identities, keep theirs.
TEST_F(GrantStore, AHoldersGrantsGoWithItsDevice) {
    auto count = [&](const std::string& sql, const Uuid& who) {
        auto n = pool.run(fetch_optional, sql, first_i64, who);
        return n && *n ? **n : -1;
    };
    const Uuid gone = device;
    rotated(exchanged("code-gone"), 2);
    ASSERT_TRUE(pool.run(insert_auth_code,
                         unexchanged_code("pending", "client-1", identity, gone, now + 1h)));
    device = Uuid::new_v4();
    rotated(exchanged("code-kept"), 1);
    ASSERT_TRUE(pool.run(delete_holder_grants, identity, gone));
    for (const char* table : {"oauth_auth_codes", "oauth_refresh_tokens"}) {
        SCOPED_TRACE(table);
        const std::string by_device =
            std::string("SELECT COUNT(*) FROM ") + table + " WHERE device_id = ?";
        EXPECT_EQ(count(by_device, gone), 0);
        EXPECT_GT(count(by_device, device), 0);
    }
    auto links = pool.run(fetch_optional, "SELECT COUNT(*) FROM kuv_oauth_code_grants", first_i64);
    ASSERT_TRUE(links && *links);
    EXPECT_EQ(**links, 1);
}
