/*
 * Exercises the storage calls for OAuth clients, authorization codes and refresh tokens against a
 * test database, checking both what a call returns and the raw row it leaves behind. The database
 * tests start with client-1 already stored, because codes and tokens refer to a client by foreign
 * key. Fixture helpers build records in memory; a test has to insert one before it can consume,
 * rotate or revoke it. Results are nested: the outer layer tells whether the call worked, the
 * inner one whether a row was found or the step took effect, so tests check them in that order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kuv/storage/oauth/auth_codes.hpp"
#include "kuv/storage/oauth/clients.hpp"
#include "kuv/storage/oauth/refresh_tokens.hpp"
#include "test_db.hpp"

using namespace kuv::storage;
using namespace std::chrono_literals;
using kuv::platform::now_utc;
using kuv::platform::Uuid;

namespace {

// Gives the form in which codes and token ids are expected in the tables. A token id is hashed as
// its to_string() text, not as raw bytes, so changing that text form would leave stored tokens
// unfindable.
std::string sha256_hex(std::string_view text) {
    return kuv::platform::hex_encode(kuv::platform::sha256(kuv::platform::as_bytes(text)));
}

// A public client: no secret hash, and "none" as its authentication method. The redirect list has
// three entries in an unsorted order, so a store that sorted or dropped entries would show up in
// the round trip.
OAuthClient sample_client(std::string id) {
    return OAuthClient{std::move(id),
                       std::nullopt,
                       ClientType::Public,
                       "Sample App",
                       {"https://app.example/cb", "com.example.app:/cb", "http://127.0.0.1:9/x"},
                       {"authorization_code", "refresh_token"},
                       {"code"},
                       "notes:read mcp:*",
                       "none"};
}

// With the tables of our own that every start makes: ending a grant writes to one of them.
class OAuthStoreTest : public kuv::storage::testing::OAuthRowsTest {
  protected:
    // The base SetUp runs first because the insert needs its pool and tables.
    void SetUp() override {
        OAuthRowsTest::SetUp();
        auto r = pool.run(insert_oauth_client, sample_client("client-1"));
        // A fatal failure in SetUp makes the framework skip the test body, so no test goes on to
        // report foreign key errors caused by a missing client.
        ASSERT_TRUE(r) << r.error().message();
    }
    // Reads one text value. A missing row and a NULL column both give nullopt, and so does a
    // failed query, which also marks the test as failed.
    std::optional<std::string> text(const std::string& sql) {
        auto v = pool.run(fetch_optional, sql, first_opt_text);
        EXPECT_TRUE(v) << v.error().display();
        return v && *v ? **v : std::nullopt;
    }
    // Reads one integer, be it a COUNT(*) or a plain column. A failed query or a missing row gives
    // -1, which no count can equal, so the caller's comparison fails as well.
    std::int64_t count(const std::string& sql) {
        auto n = pool.run(fetch_optional, sql, first_i64);
        EXPECT_TRUE(n) << n.error().display();
        return n && *n ? **n : -1;
    }
};

class OAuthClientStore : public OAuthStoreTest {};
class AuthCodeStore : public OAuthStoreTest {
  protected:
    // Identity and device are fresh on each call, so a test that compares them later must keep the
    // returned object.
    AuthCode code(std::string value, Timestamp expires_at) {
        return AuthCode{
            std::move(value), "client-1",  Uuid::new_v4(), Uuid::new_v4(), "https://app.example/cb",
            "notes:read",     "challenge", expires_at,     false};
    }
};
class RefreshTokenStore : public OAuthStoreTest {
  protected:
    // One fixed reference time per test. Expiries and rotation times are reckoned from it, which
    // lets results be compared exactly while the real clock moves on.
    Timestamp now = std::chrono::floor<std::chrono::seconds>(now_utc());
    RefreshToken token(Timestamp expires_at, std::string scope = "notes:read") {
        return RefreshToken{Uuid::new_v4(),   "client-1", Uuid::new_v4(), Uuid::new_v4(),
                            std::move(scope), expires_at, std::nullopt};
    }
    // A failed lookup marks the test as failed and then looks like an absent token to the caller.
    std::optional<RefreshToken> fetch(const Uuid& id) {
        auto r = pool.run(fetch_refresh_token, id);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::nullopt;
    }
};

}  // namespace

TEST(ClientTypeWords, ParseIsExact) {
    EXPECT_EQ(client_type_word(ClientType::Public), "public");
    EXPECT_EQ(client_type_word(ClientType::Confidential), "confidential");
    EXPECT_EQ(*parse_client_type("public"), ClientType::Public);
    EXPECT_EQ(*parse_client_type("confidential"), ClientType::Confidential);
    // Neither case folding nor trimming: a capital letter, an empty word and a trailing space are
    // all refused, and the message repeats the input unchanged.
    for (const char* word : {"Public", "", "public "}) {
        auto r = parse_client_type(word);
        ASSERT_FALSE(r) << word;
        EXPECT_EQ(r.error().message(), std::string("unknown client_type: ") + word);
    }
}

TEST_F(OAuthClientStore, RoundTripKeepsListsInOrder) {
    auto got = pool.run(fetch_oauth_client, "client-1");
    ASSERT_TRUE(got && *got);
    auto want = sample_client("client-1");
    EXPECT_EQ((*got)->client_name, want.client_name);
    EXPECT_EQ((*got)->client_type, ClientType::Public);
    EXPECT_FALSE((*got)->client_secret_hash);
    EXPECT_EQ((*got)->redirect_uris, want.redirect_uris);
    EXPECT_EQ((*got)->grant_types, want.grant_types);
    EXPECT_EQ((*got)->response_types, want.response_types);
    EXPECT_EQ((*got)->scope, want.scope);
    EXPECT_EQ((*got)->token_endpoint_auth_method, "none");
    // Lists are stored as JSON array text in a single column, so one entry "code" becomes
    // ["code"]. The sample client sets neither metadata nor created_at; the stored row still has
    // to get both.
    EXPECT_EQ(text("SELECT response_types FROM oauth_clients"), "[\"code\"]");
    EXPECT_EQ(text("SELECT metadata FROM oauth_clients"), "{}");
    EXPECT_TRUE(kuv::platform::parse_rfc3339(*text("SELECT created_at FROM oauth_clients")));

    auto missing = pool.run(fetch_oauth_client, "nobody");
    // An unknown id is a successful call with an empty result, not an error.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // The driver's text, without the storage layer's prefix.
    auto dup = pool.run(insert_oauth_client, sample_client("client-1"));
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message().find("UNIQUE"), std::string::npos) << dup.error().message();
    EXPECT_EQ(dup.error().message().find("database error"), std::string::npos);
}

TEST_F(OAuthClientStore, UndecodableStoredValuesFailTheFetch) {
    struct Case {
        const char* column;
        const char* value;
        // Part of the expected message. It tells text that is not JSON from JSON of the wrong
        // shape: an object or a bare string is no array, and [1, 2] is an array whose items are no
        // strings.
        const char* message_part;
    } cases[] = {
        {"client_type", "admin", "unknown client_type: admin"},
        {"redirect_uris", "not json", "parse"},
        {"redirect_uris", "{\"a\":1}", "array"},
        {"grant_types", "[1, 2]", "string"},
        {"response_types", "\"code\"", "array"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh row. Otherwise the client_type "admin" of the first case
        // would still be there and fail the later fetches for the wrong reason.
        ASSERT_TRUE(pool.run(execute, "DELETE FROM oauth_clients"));
        ASSERT_TRUE(pool.run(insert_oauth_client, sample_client("client-1")));
        // A column name cannot be bound as a parameter, so it is joined into the statement; the
        // value is bound.
        ASSERT_TRUE(pool.run(execute, std::string("UPDATE oauth_clients SET ") + c.column + " = ?",
                             c.value));
        auto r = pool.run(fetch_oauth_client, "client-1");
        ASSERT_FALSE(r) << c.column << " = " << c.value;
        EXPECT_NE(r.error().message().find(c.message_part), std::string::npos)
            << r.error().message();
    }
    // A strict column fault names the column.
    ASSERT_TRUE(pool.run(execute, "UPDATE oauth_clients SET scope = x'00'"));
    // The row still has the broken response_types of the last case, so this passes only if the
    // fetch reports the blob in scope ahead of that list.
    auto r = pool.run(fetch_oauth_client, "client-1");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("scope"), std::string::npos);
}

TEST_F(AuthCodeStore, TheTableKeepsOnlyTheCodesHash) {
    auto c = code("raw-code-43-chars", now_utc() + 60s);
    ASSERT_TRUE(pool.run(insert_auth_code, c));
    EXPECT_EQ(text("SELECT code FROM oauth_auth_codes"), sha256_hex("raw-code-43-chars"));
    EXPECT_EQ(text("SELECT code_challenge_method FROM oauth_auth_codes"), "S256");
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_auth_codes WHERE code = 'raw-code-43-chars'"), 0);

    // Presenting the stored hash as a code finds nothing.
    auto by_hash = pool.run(consume_auth_code, sha256_hex("raw-code-43-chars"));
    // The lookup hashes whatever it is given, so a stored hash is hashed a second time and matches
    // no row.
    ASSERT_TRUE(by_hash);
    EXPECT_FALSE(*by_hash);

    auto dup = pool.run(insert_auth_code, c);
    EXPECT_FALSE(dup);
    auto orphan = c;
    // The code has to change too: with the old value the insert would already break uniqueness,
    // and the foreign key would not be what is tested.
    orphan.code = "other";
    orphan.client_id = "no-such-client";
    auto fk = pool.run(insert_auth_code, orphan);
    ASSERT_FALSE(fk);
    EXPECT_NE(fk.error().message().find("FOREIGN KEY"), std::string::npos);
}

TEST_F(AuthCodeStore, ConsumeGivesTheRowAsItWasAndMarksItOnce) {
    auto unknown = pool.run(consume_auth_code, "never-issued");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);

    // An expired code is still handed back; the caller decides.
    auto c = code("the-code", now_utc() - 1s);
    ASSERT_TRUE(pool.run(insert_auth_code, c));
    auto first = pool.run(consume_auth_code, "the-code");
    ASSERT_TRUE(first && *first) << (first ? "absent" : first.error().message());
    // The flag shows the state before this call, although the call has marked the row. False
    // therefore means that this caller came first.
    EXPECT_FALSE((*first)->consumed);
    // The table holds just the hash, so the raw code in the result can come only from the
    // argument.
    EXPECT_EQ((*first)->code, "the-code");
    EXPECT_EQ((*first)->client_id, "client-1");
    EXPECT_EQ((*first)->identity_id, c.identity_id);
    EXPECT_EQ((*first)->device_id, c.device_id);
    EXPECT_EQ((*first)->redirect_uri, c.redirect_uri);
    EXPECT_EQ((*first)->scope, c.scope);
    EXPECT_EQ((*first)->code_challenge, c.code_challenge);
    // This expiry was not cut to whole seconds, so any fraction the clock gives must survive
    // storage.
    EXPECT_EQ((*first)->expires_at, c.expires_at);
    EXPECT_TRUE((*first)->is_expired());

    auto second = pool.run(consume_auth_code, "the-code");
    // A repeated code still returns its row, with the flag set, so the caller can tell a replay
    // from an unknown code.
    ASSERT_TRUE(second && *second);
    EXPECT_TRUE((*second)->consumed);
}

TEST_F(AuthCodeStore, AnUndecodableRowFailsButStaysConsumed) {
    ASSERT_TRUE(pool.run(insert_auth_code, code("broken", now_utc() + 60s)));
    ASSERT_TRUE(pool.run(execute, "UPDATE oauth_auth_codes SET identity_id = 'not-a-uuid'"));
    auto r = pool.run(consume_auth_code, "broken");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("identity_id"), std::string::npos);
    // The mark outlives the failed decoding, so a broken row cannot be presented again as fresh.
    // The count helper reads the column itself here, from the table's single row.
    EXPECT_EQ(count("SELECT consumed FROM oauth_auth_codes"), 1);
}

TEST_F(AuthCodeStore, OfConcurrentExchangesExactlyOneSeesAFreshCode) {
    ASSERT_TRUE(pool.run(insert_auth_code, code("contested", now_utc() + 60s)));
    constexpr int kThreads = 8;
    // Holds the threads back until all of them exist, so that their calls overlap as much as
    // possible.
    std::atomic<bool> go{false};
    // One slot per thread: -1 for a failed call or no row, 0 for already consumed, 1 for fresh.
    // Separate int elements can be written from different threads without a lock, which the packed
    // bits of vector<bool> would not allow; they are read after the joins.
    std::vector<int> fresh(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            auto r = pool.run(consume_auth_code, "contested");
            if (r && *r) fresh[i] = (*r)->consumed ? 0 : 1;
        });
    go = true;
    for (auto& t : threads) t.join();
    int firsts = 0;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(fresh[i], -1) << "thread " << i << " failed";
        firsts += fresh[i] == 1;
    }
    // If reading the flag and setting it were separate steps, two threads could both see a fresh
    // code and the sum would be 2.
    EXPECT_EQ(firsts, 1);
}

TEST(OAuthExpiry, ARecordIsExpiredFromItsExpiryOn) {
    auto at = std::chrono::floor<std::chrono::seconds>(now_utc());
    AuthCode c;
    c.expires_at = at;
    RefreshToken t;
    t.expires_at = at;
    // The expiry instant itself counts as expired: one nanosecond earlier the record is still
    // valid, at the instant it is not.
    EXPECT_FALSE(c.is_expired(at - 1ns));
    EXPECT_TRUE(c.is_expired(at));
    EXPECT_FALSE(t.is_expired(at - 1ns));
    EXPECT_TRUE(t.is_expired(at));
}

TEST_F(RefreshTokenStore, TheTableKeepsOnlyTheTokensHash) {
    auto t = token(now + 30 * 24h);
    t.revoked_at = now;  // never stored by an insert
    ASSERT_TRUE(pool.run(issue_refresh_token, t));
    EXPECT_EQ(text("SELECT token_id FROM oauth_refresh_tokens"),
              sha256_hex(t.token_id.to_string()));
    // The insert ignores the revoked_at set above, and a token issued directly has no predecessor.
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_refresh_tokens WHERE revoked_at IS NULL AND "
                    "rotated_from IS NULL"),
              1);

    auto got = fetch(t.token_id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->token_id, t.token_id);
    EXPECT_EQ(got->client_id, "client-1");
    EXPECT_EQ(got->identity_id, t.identity_id);
    EXPECT_EQ(got->device_id, t.device_id);
    EXPECT_EQ(got->scope, "notes:read");
    EXPECT_EQ(got->expires_at, t.expires_at);
    EXPECT_FALSE(got->revoked_at);
    EXPECT_FALSE(fetch(Uuid::new_v4()));

    auto orphan = token(now + 1h);
    orphan.client_id = "no-such-client";
    EXPECT_FALSE(pool.run(issue_refresh_token, orphan));
    EXPECT_FALSE(pool.run(issue_refresh_token, t));  // the same token twice
}

TEST_F(RefreshTokenStore, RevokeStampsTheTimeEachTime) {
    // Revoking an unknown token succeeds without effect.
    ASSERT_TRUE(pool.run(revoke_refresh_token, Uuid::new_v4()));
    auto t = token(now + 1h);
    ASSERT_TRUE(pool.run(issue_refresh_token, t));
    ASSERT_TRUE(pool.run(revoke_refresh_token, t.token_id));
    auto first = fetch(t.token_id)->revoked_at;
    ASSERT_TRUE(first);
    // Moves the stamp back an hour, so a second revocation shows without waiting. Had the old time
    // been kept, it would equal now - 1h and the strict comparison below would fail.
    ASSERT_TRUE(pool.run(execute, "UPDATE oauth_refresh_tokens SET revoked_at = ?", now - 1h));
    ASSERT_TRUE(pool.run(revoke_refresh_token, t.token_id));
    EXPECT_GT(*fetch(t.token_id)->revoked_at, now - 1h);
}

TEST_F(RefreshTokenStore, RotationRevokesTheOldAndLinksTheNew) {
    // The old scope is wider than that of its successor, which shows that the new token keeps its
    // own scope and does not inherit one.
    auto old_token = token(now + 1h, "notes:read notes:write");
    ASSERT_TRUE(pool.run(issue_refresh_token, old_token));
    auto next = token(now + 30 * 24h);
    next.client_id = old_token.client_id;
    auto rotated = pool.run(rotate_refresh_token, old_token.token_id, next, now);
    ASSERT_TRUE(rotated) << rotated.error().message();
    EXPECT_TRUE(*rotated);

    // The revocation time is the one passed in, not a later reading of the clock.
    EXPECT_EQ(fetch(old_token.token_id)->revoked_at, now);
    auto successor = fetch(next.token_id);
    ASSERT_TRUE(successor);
    EXPECT_FALSE(successor->revoked_at);
    EXPECT_EQ(successor->scope, "notes:read");
    // The link holds the hash of the old token's id, the same form as token_id, so a chain can be
    // followed inside the table.
    EXPECT_EQ(text("SELECT rotated_from FROM oauth_refresh_tokens WHERE token_id = '" +
                   sha256_hex(next.token_id.to_string()) + "'"),
              sha256_hex(old_token.token_id.to_string()));

    // The old token is spent: a second rotation with it writes nothing.
    auto again = pool.run(rotate_refresh_token, old_token.token_id, token(now + 1h), now);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    // The old token and its first successor; the refused one added no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_refresh_tokens"), 2);
}

TEST_F(RefreshTokenStore, OnlyAnActiveTokenRotates) {
    auto expires = now + 1h;
    struct Case {
        const char* what;
        bool revoked;
        Timestamp at;
        bool rotates;
    } cases[] = {
        {"active", false, expires - 1ns, true},
        {"at its expiry", false, expires, false},
        {"after its expiry", false, expires + 1s, false},
        {"revoked", true, now, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(pool.run(execute, "DELETE FROM oauth_refresh_tokens"));
        auto t = token(expires);
        ASSERT_TRUE(pool.run(issue_refresh_token, t));
        // The revocation is stamped from the clock, not before the time the rotation is asked for.
        // The refusal thus rests on the stamp being there, not on comparing the two times.
        if (c.revoked) {
            ASSERT_TRUE(pool.run(revoke_refresh_token, t.token_id));
        }
        auto r = pool.run(rotate_refresh_token, t.token_id, token(now + 30 * 24h), c.at);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, c.rotates) << c.what;
        EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_refresh_tokens"), c.rotates ? 2 : 1) << c.what;
        // A token revoked beforehand has its stamp anyway; for the others, a stamp must appear
        // exactly when the rotation went through.
        if (!c.revoked) {
            EXPECT_EQ(fetch(t.token_id)->revoked_at.has_value(), c.rotates) << c.what;
        }
    }
    auto unknown = pool.run(rotate_refresh_token, Uuid::new_v4(), token(now + 1h), now);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
}

TEST_F(RefreshTokenStore, AFailedSuccessorLeavesTheOldTokenActive) {
    auto t = token(now + 1h);
    ASSERT_TRUE(pool.run(issue_refresh_token, t));
    auto bad = token(now + 30 * 24h);
    bad.client_id = "no-such-client";
    auto r = pool.run(rotate_refresh_token, t.token_id, bad, now);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("FOREIGN KEY"), std::string::npos);
    // Revoking the old token and storing the new one stand or fall together. Otherwise a failed
    // insert would leave the holder with no usable token.
    EXPECT_FALSE(fetch(t.token_id)->revoked_at);
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_refresh_tokens"), 1);
}

TEST_F(RefreshTokenStore, OfConcurrentRefreshesExactlyOneWins) {
    auto t = token(now + 1h);
    ASSERT_TRUE(pool.run(issue_refresh_token, t));
    constexpr int kThreads = 8;
    std::vector<RefreshToken> successors;
    // Built before any thread starts, so the vector does not grow while the threads read from it.
    for (int i = 0; i < kThreads; ++i) successors.push_back(token(now + 30 * 24h));
    std::atomic<bool> go{false};
    std::vector<int> won(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // The lambda lets the call leave out the time. Default arguments are lost when a
            // function is passed by name, as the other rotations do, so those state the time.
            auto r = pool.run(
                [&](Connection& c) { return rotate_refresh_token(c, t.token_id, successors[i]); });
            // Losing the race is a normal false; -1 remains for a call that failed, for instance
            // on a locked database.
            if (r) won[i] = *r ? 1 : 0;
        });
    go = true;
    for (auto& th : threads) th.join();

    int winners = 0;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(won[i], -1) << "thread " << i << " failed";
        if (won[i] == 1) {
            ++winners;
            EXPECT_TRUE(fetch(successors[i].token_id));
        } else {
            // A loser's successor must not be stored, or one old token would have given rise to
            // two live ones.
            EXPECT_FALSE(fetch(successors[i].token_id));
        }
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_refresh_tokens WHERE rotated_from IS NOT NULL"), 1);
}

TEST_F(RefreshTokenStore, ScopeIsReadStrictlyAsText) {
    // Three layers: whether the query ran, whether there was a row, and whether the field could be
    // read. Keeping the field's fault in the innermost one separates it from a query failure,
    // hence the triple dereference below.
    auto read = [&](const char* sql) {
        return pool.run(fetch_optional, sql, [](const Row& r) -> Result<OAuthResult<std::string>> {
            return read_refresh_token_scope(r);
        });
    };
    auto ok = read("SELECT 'notes:read mcp:*' AS scope");
    ASSERT_TRUE(ok && *ok && **ok);
    EXPECT_EQ(***ok, "notes:read mcp:*");
    // An integer is refused, not turned into the text "5".
    auto number = read("SELECT 5 AS scope");
    ASSERT_TRUE(number && *number);
    ASSERT_FALSE(**number);
    EXPECT_NE((**number).error().message().find("scope"), std::string::npos);

    // And through the lookup: a broken stored time fails it, naming the column.
    auto t = token(now + 1h);
    ASSERT_TRUE(pool.run(issue_refresh_token, t));
    ASSERT_TRUE(pool.run(execute, "UPDATE oauth_refresh_tokens SET expires_at = 'later'"));
    auto r = pool.run(fetch_refresh_token, t.token_id);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("expires_at"), std::string::npos);
}
