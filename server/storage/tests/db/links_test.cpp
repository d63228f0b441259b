/*
 * Exercises the sessions that link a device: storing them, reading them by token or code,
 * confirming them and handing out their bytes once. Most queries take the current time as an
 * argument, so a test places itself before, at or after an expiry without waiting. Expiry is
 * worked out on reading by comparing that time with expires_at, which means a row can still say
 * pending while it reads as expired. Confirming and taking answer false or an empty optional when
 * the session is not in the right state, and keep errors for failures of the database.
 */
#include "kuv/storage/db/links.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_db.hpp"

using namespace kuv::storage;
using namespace std::chrono_literals;
using kuv::platform::now_utc;
using kuv::platform::to_bytes;

namespace {

// Tests measure from opened: sessions expire some seconds after it, and the same value or a
// shifted one is passed as the current time.
class LinkSessionStore : public kuv::storage::testing::DbTest {
  protected:
    // Whole seconds keep the boundary arithmetic below exact.
    Timestamp opened = std::chrono::floor<std::chrono::seconds>(now_utc());

    // Leaves the initiator key empty and the symkey unset; a test that needs bytes sets them on
    // the returned session before add.
    LinkSession session(std::string token, std::string code, LinkStatus status,
                        Timestamp expires_at) {
        return LinkSession{std::move(token), std::move(code), status, "", std::nullopt, expires_at};
    }
    void add(const LinkSession& s) {
        auto r = pool.run(insert_link_session, s);
        ASSERT_TRUE(r) << r.error().display();
    }
};

}  // namespace

// Reading matches the exact lower-case word and turns everything else into Pending, so even
// "Confirmed" with a capital does not count as confirmed.
TEST(LinkStatusWords, WriteExactlyAndReadLeniently) {
    EXPECT_EQ(link_status_word(LinkStatus::Pending), "pending");
    EXPECT_EQ(link_status_word(LinkStatus::Confirmed), "confirmed");
    EXPECT_EQ(link_status_word(LinkStatus::Expired), "expired");
    struct Case {
        const char* word;
        LinkStatus status;
    } cases[] = {{"pending", LinkStatus::Pending},   {"confirmed", LinkStatus::Confirmed},
                 {"expired", LinkStatus::Expired},   {"PENDING", LinkStatus::Pending},
                 {"Confirmed", LinkStatus::Pending}, {"", LinkStatus::Pending},
                 {"whatever", LinkStatus::Pending}};
    for (const auto& c : cases) EXPECT_EQ(link_status_from_word(c.word), c.status) << c.word;
}

TEST_F(LinkSessionStore, InsertAndFetchKeepEveryField) {
    // The leading zeros matter: a code kept as a number would come back as 42.
    auto s = session("tok", "0042", LinkStatus::Pending, opened + 300s);
    add(s);
    auto got = pool.run(fetch_link_session, "tok", opened);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->code, "0042");
    EXPECT_EQ((*got)->status, LinkStatus::Pending);
    EXPECT_EQ((*got)->pub_key_initiator, "");
    EXPECT_FALSE((*got)->encrypted_symkey);
    EXPECT_EQ((*got)->expires_at, s.expires_at);
    // Checks the stored form: an unset symkey is NULL in the table, not an empty blob.
    auto null_count =
        pool.run(fetch_optional,
                 "SELECT COUNT(*) FROM link_sessions WHERE encrypted_symkey IS NULL", first_i64);
    EXPECT_EQ(**null_count, 1);

    EXPECT_FALSE(*pool.run(fetch_link_session, "other", opened));
    EXPECT_FALSE(*pool.run(find_link_session_by_code, "42", opened));  // codes are exact text
    // It is the repeated token that is refused. Codes may repeat, as the two sessions with 7777
    // further down show.
    auto dup = pool.run(insert_link_session, s);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind(), StorageError::Kind::Database);
}

TEST_F(LinkSessionStore, ASessionLapsesExactlyAtItsExpiry) {
    auto expires = opened + 300s;
    add(session("tok", "1234", LinkStatus::Pending, expires));

    // A session is live while now is before expires_at: one nanosecond earlier it is still
    // pending, and at the instant itself it has lapsed.
    auto before = pool.run(fetch_link_session, "tok", expires - 1ns);
    ASSERT_TRUE(before && *before);
    EXPECT_EQ((*before)->status, LinkStatus::Pending);
    auto found = pool.run(find_link_session_by_code, "1234", expires - 1ns);
    ASSERT_TRUE(found && *found);

    auto at = pool.run(fetch_link_session, "tok", expires);
    ASSERT_TRUE(at && *at);
    // This status comes from the time passed in, not from the row. A row stored as expired would
    // be missed by find_latest_link_session_by_code below.
    EXPECT_EQ((*at)->status, LinkStatus::Expired);
    auto gone = pool.run(find_link_session_by_code, "1234", expires);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    // The lookup for readers that report lapsed sessions still finds it, as expired.
    auto latest = pool.run(find_latest_link_session_by_code, "1234", expires);
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->token, "tok");
    EXPECT_EQ((*latest)->status, LinkStatus::Expired);
    ASSERT_TRUE(pool.run(execute, "UPDATE link_sessions SET status = 'expired'"));
    // The time is moved back before the expiry, so the stored word is the sole reason for the
    // miss.
    latest = pool.run(find_latest_link_session_by_code, "1234", expires - 1ns);
    ASSERT_TRUE(latest);
    EXPECT_FALSE(*latest) << "a session stored as expired is not found";
}

TEST_F(LinkSessionStore, AConfirmedSessionPastExpiryReadsExpiredWithItsBytes) {
    auto s = session("tok", "1234", LinkStatus::Confirmed, opened + 300s);
    s.encrypted_symkey = to_bytes("device-token");
    add(s);
    auto got = pool.run(fetch_link_session, "tok", opened + 301s);
    ASSERT_TRUE(got && *got);
    // Lapsing replaces even a confirmed status in what is read, but leaves the bytes in place.
    EXPECT_EQ((*got)->status, LinkStatus::Expired);
    EXPECT_EQ((*got)->encrypted_symkey, to_bytes("device-token"));
}

TEST_F(LinkSessionStore, LookupByCodeTakesTheLatestLiveSession) {
    // Two live sessions may share a code, and the lookup has to settle on one of them.
    add(session("older", "7777", LinkStatus::Pending, opened + 100s));
    add(session("newer", "7777", LinkStatus::Pending, opened + 300s));
    auto got = pool.run(find_link_session_by_code, "7777", opened);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->token, "newer");

    // The newer session is still within its time, so it is skipped for its stored status alone and
    // the older one takes its place.
    ASSERT_TRUE(
        pool.run(execute, "UPDATE link_sessions SET status = 'expired' WHERE token = 'newer'"));
    got = pool.run(find_link_session_by_code, "7777", opened);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->token, "older");
}

TEST_F(LinkSessionStore, UnknownStatusWordsReadAsPending) {
    add(session("tok", "1234", LinkStatus::Pending, opened + 300s));
    ASSERT_TRUE(pool.run(execute, "UPDATE link_sessions SET status = 'PENDING'"));
    EXPECT_EQ((*pool.run(fetch_link_session, "tok", opened))->status, LinkStatus::Pending);

    // An unknown status word is tolerated, but a time that cannot be parsed fails the whole read,
    // and the error names the column.
    ASSERT_TRUE(pool.run(execute, "UPDATE link_sessions SET expires_at = 'soon'"));
    auto bad = pool.run(fetch_link_session, "tok", opened);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().display().find("expires_at"), std::string::npos);
}

TEST_F(LinkSessionStore, ConfirmChangesOnlyALivePendingSession) {
    auto expires = opened + 300s;
    // The first and third cases differ by one nanosecond around the expiry; the last two are
    // within their time and are refused for their stored status.
    struct Case {
        const char* stored_status;
        Timestamp now;
        bool confirms;
    } cases[] = {
        {"pending", expires - 1ns, true},
        {"PENDING", opened, true},  // reads as pending, so it
                                    // confirms as pending
        {"pending", expires, false},
        {"confirmed", opened, false},
        {"expired", opened, false},
    };
    for (const auto& c : cases) {
        // Emptying the table lets each case reuse the token and lets the SELECT without a WHERE
        // below see just this row.
        ASSERT_TRUE(pool.run(execute, "DELETE FROM link_sessions"));
        add(session("tok", "1234", LinkStatus::Pending, expires));
        // The planted byte x'00' shows whether a refused confirmation left the old bytes alone.
        ASSERT_TRUE(pool.run(execute,
                             "UPDATE link_sessions SET status = ?, encrypted_symkey = x'00'",
                             c.stored_status));
        auto r = pool.run(confirm_link_session, to_bytes("jwt"), "tok", c.now);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, c.confirms) << c.stored_status;
        // The word is read with plain SQL because fetch_link_session turns PENDING into Pending
        // and would hide a rewritten status.
        auto row = pool.run(fetch_optional, "SELECT status FROM link_sessions", first_text);
        auto symkey = (*pool.run(fetch_link_session, "tok", opened))->encrypted_symkey;
        if (c.confirms) {
            EXPECT_EQ(**row, "confirmed");
            EXPECT_EQ(symkey, to_bytes("jwt"));
        } else {
            EXPECT_EQ(**row, c.stored_status);
            EXPECT_EQ(symkey, kuv::platform::Bytes{0});
        }
    }
    // The lambda lets the call leave out the time argument. An unknown token is answered with
    // false, like any other refusal.
    auto unknown = pool.run(
        [&](Connection& c) { return confirm_link_session(c, to_bytes("jwt"), "no-such-token"); });
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
}

TEST_F(LinkSessionStore, OfRacingConfirmationsExactlyOneWins) {
    add(session("tok", "1234", LinkStatus::Pending, opened + 300s));
    constexpr int kThreads = 8;
    // Threads spin on this flag so that they start confirming close together instead of one by one
    // as they are created.
    std::atomic<bool> go{false};
    // Each thread writes its own int, which is free of data races; the packed bits of a
    // vector<bool> would not be. 1 means won, 0 refused, -1 failed.
    std::vector<int> won(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            auto r = pool.run([&](Connection& c) {
                // The bytes carry the thread's number, so the stored row later tells whose
                // confirmation was kept.
                return confirm_link_session(c, to_bytes("jwt-" + std::to_string(i)), "tok");
            });
            won[i] = r ? (*r ? 1 : 0) : -1;
        });
    go = true;
    // Joining before the loop below makes every thread's entry in won visible here.
    for (auto& t : threads) t.join();

    int winners = 0, winner = -1;
    for (int i = 0; i < kThreads; ++i) {
        // Losing the race must come back as a plain false, not as a database error.
        EXPECT_NE(won[i], -1) << "thread " << i << " failed";
        if (won[i] == 1) winners++, winner = i;
    }
    ASSERT_EQ(winners, 1);
    auto s = pool.run([](Connection& c) { return fetch_link_session(c, "tok"); });
    EXPECT_EQ((*s)->status, LinkStatus::Confirmed);
    // The bytes must be those of the thread that was told it won; a loser's write must not replace
    // them.
    EXPECT_EQ((*s)->encrypted_symkey, to_bytes("jwt-" + std::to_string(winner)));
}

TEST_F(LinkSessionStore, AConfirmedSessionHandsItsBytesOutOnce) {
    auto confirmed = session("c", "0001", LinkStatus::Confirmed, opened + 300s);
    confirmed.encrypted_symkey = to_bytes("device-token");
    add(confirmed);
    // The two further sessions each miss one condition: p is not confirmed, and l is confirmed but
    // lapses after 10 seconds.
    add(session("p", "0002", LinkStatus::Pending, opened + 300s));
    auto lapsed = session("l", "0003", LinkStatus::Confirmed, opened + 10s);
    lapsed.encrypted_symkey = to_bytes("old-token");
    add(lapsed);

    auto take = [&](const char* token, Timestamp now) {
        auto c = pool.acquire();
        EXPECT_TRUE(c);
        auto r = take_link_session_symkey(**c, token, now);
        // Inside a lambda that returns a value only the EXPECT form compiles, because a failed
        // ASSERT returns without one. An error is therefore reported and then passed on as an
        // empty optional.
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : std::nullopt;
    };
    EXPECT_EQ(take("c", opened), to_bytes("device-token"));
    EXPECT_EQ(take("c", opened), std::nullopt);  // taken already
    EXPECT_EQ(take("p", opened), std::nullopt);
    EXPECT_EQ(take("l", opened + 10s), std::nullopt);  // lapsed: kept, never handed out
    EXPECT_EQ(take("nobody", opened), std::nullopt);
    // Reading at opened puts the lapsed session back within its time and shows that the refused
    // take did not erase its bytes.
    auto left = pool.run(fetch_link_session, "l", opened);
    ASSERT_TRUE(left && *left);
    EXPECT_EQ((*left)->encrypted_symkey, to_bytes("old-token"));
    auto c = pool.run(fetch_link_session, "c", opened);
    // Taking clears the bytes but not the status, so a confirmed session without bytes is one
    // already collected.
    EXPECT_EQ((*c)->status, LinkStatus::Confirmed);
    EXPECT_FALSE((*c)->encrypted_symkey);
}
