/*
 * Runs the invite queries on the test database and follows an invite from insertion through lookup
 * and listing to its one revocation. Queries go through pool.run, whose result may hold an error,
 * so it is tested before its value is used. A lookup adds a second layer, an optional that is
 * empty when no row matches. A revocation answers true only if it changed the row, so a refused
 * one is a successful call that holds false.
 */
#include "kuv/storage/db/invites.hpp"

#include <gtest/gtest.h>

#include "kuv/platform/time.hpp"
#include "test_db.hpp"

using namespace kuv::storage;

namespace {

class InviteStore : public kuv::storage::testing::DbTest {
  protected:
    void add_at(const char* token, const char* by, const char* created_at) {
        // The row is written with plain SQL because insert_invite takes no creation time, and the
        // ordering test needs chosen ones.
        ASSERT_TRUE(pool.run(execute,
                             "INSERT INTO invite_tokens (token, created_by, created_at) VALUES (?, "
                             "?, ?)",
                             token, by, created_at));
    }
};

}  // namespace

TEST_F(InviteStore, InsertGivesTheStoredRecord) {
    auto made = pool.run(insert_invite, "tok", "alice", "  for bob ");
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->token, "tok");
    EXPECT_EQ(made->created_by, "alice");
    EXPECT_EQ(made->label, "  for bob ");
    EXPECT_FALSE(made->revoked_at);
    EXPECT_TRUE(kuv::platform::parse_rfc3339(made->created_at));

    auto got = pool.run(fetch_invite, "tok");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->created_at, made->created_at);
    EXPECT_EQ((*got)->label, made->label);
    EXPECT_FALSE((*got)->revoked_at);

    // Tokens match by exact case: TOK finds nothing while tok is stored.
    EXPECT_FALSE(*pool.run(fetch_invite, "TOK"));
    auto dup = pool.run(insert_invite, "tok", "bob", "");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind(), StorageError::Kind::Database);
}

TEST_F(InviteStore, CreatedInvitesAreTheCreatorsNewestFirstRevokedIncluded) {
    // The three times fall in one second and differ only in their fractions. Their text sorts the
    // same way, since '+' comes before both '.' and '0' in ASCII.
    add_at("old", "alice", "2024-05-17T10:00:00+00:00");
    add_at("mid", "alice", "2024-05-17T10:00:00.120+00:00");
    add_at("new", "alice", "2024-05-17T10:00:00.120001+00:00");
    add_at("bobs", "bob", "2024-05-18T10:00:00+00:00");
    ASSERT_TRUE(*pool.run(revoke_invite_token, "mid", "alice"));

    auto list = pool.run(fetch_created_invites, "alice");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].token, "new");
    EXPECT_EQ((*list)[1].token, "mid");
    EXPECT_TRUE((*list)[1].revoked_at);
    EXPECT_EQ((*list)[2].token, "old");
    EXPECT_TRUE(pool.run(fetch_created_invites, "carol")->empty());
}

TEST_F(InviteStore, RevokeOnlyTheCreatorsValidInviteOnce) {
    ASSERT_TRUE(pool.run(insert_invite, "tok", "alice", ""));
    auto by_other = pool.run(revoke_invite_token, "tok", "bob");
    ASSERT_TRUE(by_other);
    EXPECT_FALSE(*by_other);
    EXPECT_FALSE((*pool.run(fetch_invite, "tok"))->revoked_at);

    auto first = pool.run(revoke_invite_token, "tok", "alice");
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first);
    auto revoked_at = (*pool.run(fetch_invite, "tok"))->revoked_at;
    ASSERT_TRUE(revoked_at);

    auto second = pool.run(revoke_invite_token, "tok", "alice");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    // A refused second call must keep the first revocation time, not stamp a new one.
    EXPECT_EQ((*pool.run(fetch_invite, "tok"))->revoked_at, revoked_at);
    EXPECT_FALSE(*pool.run(revoke_invite_token, "never", "alice"));
}
