// Board shares as clients see them: the owner shares a board by UUID or friendly name, lists and
// revokes members; members list what is shared with them. Refusals come in a fixed order, and a
// revocation takes the member's note shares on the board with it, all or nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "sharing_fixture.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

// Runs the share routes and then counts rows, since a good reply alone does not show what was
// written or removed. Starting states mostly go straight into the database through share_board and
// share_note, which leaves the route under test as the one thing exercised; share and revoke go
// over HTTP with the caller's headers. Counts are narrowed to ids made by the case itself, so rows
// from other cases on the same server do not disturb them.
class BoardShares : public SharingTest {
  protected:
    static HttpReply share(const std::string& board, const std::string& target, const Caller& c) {
        return server().send_json("POST", "/boards/" + board + "/shares", {{"target", target}},
                                  c.auth());
    }
    static HttpReply revoke(const std::string& board, const std::string& member, const Caller& c) {
        return server().request("DELETE", "/boards/" + board + "/shares/" + member, {}, c.auth());
    }
    // The body of a successful share as exact text. nlohmann json writes object keys in sorted
    // order and without spaces, so shared_with_id comes before status.
    static std::string shared(const std::string& id) {
        return json({{"shared_with_id", id}, {"status", "shared"}}).dump();
    }
};

}  // namespace

TEST_F(BoardShares, ShareRefusesInOrder) {
    Caller owner = who("owner"), member = who("member"), other = who("other");
    std::string board = create_board(server(), owner, "Team");
    share_board(server(), board, owner, member);
    const std::string not_owner = forbidden_body("not the board owner");
    const std::string self = bad_request_body("cannot share with yourself");

    // The second row has two faults, an unknown board and an unknown name, and gets 403: ownership
    // is settled before the target is looked up. On the owner's own board the same name gives 404.
    // The last three rows show that the target is resolved to an identity before it is compared
    // with the caller, since an uppercase id or name is still recognised as the owner.
    struct Case {
        const char* label;
        std::string board;
        std::string target;
        const Caller& caller;
        Expect expect;
    } cases[] = {
        {"a member sharing on", board, other.identity_id, member, {403, not_owner}},
        {"no such board, unknown name",
         kuv::platform::Uuid::new_v4().to_string(),
         "nobody here",
         owner,
         {403, not_owner}},
        {"unknown name", board, "nobody here", owner, {404, kNotFoundBody}},
        {"own id", board, owner.identity_id, owner, {400, self}},
        {"own id in uppercase", board, upper(owner.identity_id), owner, {400, self}},
        {"own name in other case", board, upper(name_of(owner)), owner, {400, self}},
    };
    for (const auto& c : cases) expect_reply(share(c.board, c.target, c.caller), c.expect, c.label);
    // The one row is the share made during setup, so none of the refused requests added another.
    EXPECT_EQ(count_where("board_shares", "board_id = " + q(board)), "1");

    auto no_token = server().send_json("POST", "/boards/" + board + "/shares", {{"target", "x"}});
    expect_reply(no_token, {401, kUnauthorizedBody}, "no token");
    // The caller is the owner and the board exists, which leaves the absent target as the only
    // cause of the 422.
    EXPECT_EQ(server()
                  .send_json("POST", "/boards/" + board + "/shares", json::object(), owner.auth())
                  .status,
              422)
        << "no target";
    // A malformed board id gets 400, whereas a well-formed id of no board gets the 403 seen above.
    EXPECT_EQ(share("not-a-uuid", other.identity_id, owner).status, 400);
}

TEST_F(BoardShares, ShareByIdFormsAndByFriendlyName) {
    Caller owner = who("owner"), a = who("Alpha"), b = who("beta"), c = who("gamma");
    std::string board = create_board(server(), owner, "Team");
    const std::string& id = a.identity_id;
    std::string plain = id;
    // Without its four dashes the 36-character id becomes the plain form of 32 hex digits.
    std::erase(plain, '-');

    // Every UUID form is stored and answered as the canonical text.
    for (const std::string& target : {upper(id), "{" + id + "}", "urn:uuid:" + id, upper(plain)})
        expect_reply(share(board, target, owner), {200, shared(id)}, target);
    // Four requests in four spellings left one row. Had the target been stored as written, each
    // spelling would have become a member of its own.
    EXPECT_EQ(count_where("board_shares", "board_id = " + q(board)), "1");

    // Friendly names match with ASCII letters folded.
    expect_reply(share(board, upper(name_of(b)), owner), {200, shared(b.identity_id)}, "name");
    // A UUID that names no identity is a member all the same.
    std::string ghost = kuv::platform::Uuid::new_v4().to_string();
    // A friendly name has to match an identity, as the 404 for an unknown name shows, but a UUID
    // does not: it is accepted on its form alone.
    expect_reply(share(board, ghost, owner), {200, shared(ghost)}, "unknown id");

    // Sharing again keeps the first row and its time.
    std::string first =
        sql_text(server(), "SELECT created_at FROM board_shares WHERE board_id = " + q(board) +
                               " AND shared_with_id = " + q(id));
    // The repeat is answered just like the first share, so the reply cannot show whether the row
    // was rewritten. Comparing the time read before and after does.
    expect_reply(share(board, id, owner), {200, shared(id)}, "again");
    EXPECT_EQ(sql_text(server(), "SELECT created_at FROM board_shares WHERE board_id = " +
                                     q(board) + " AND shared_with_id = " + q(id)),
              first);

    // Three members are expected: the one shared under several spellings, the one found by name,
    // and the id that has no identity.
    auto list = server().get("/boards/" + board + "/shares", owner.auth());
    ASSERT_EQ(list.status, 200) << list.body;
    json members = list.json();
    ASSERT_EQ(members.size(), 3u) << list.body;
    // Keyed by id because the order of the list is not part of what is checked.
    std::map<std::string, json> by_id;
    for (const auto& m : members) {
        // The three fields are shared_with_id, shared_with_name and created_at; an extra one would
        // fail here.
        EXPECT_EQ(m.size(), 3u) << m;
        by_id[m.at("shared_with_id")] = m;
    }
    EXPECT_EQ(by_id.at(id).at("shared_with_name"), name_of(a));
    EXPECT_EQ(by_id.at(id).at("created_at"), first);
    EXPECT_EQ(by_id.at(b.identity_id).at("shared_with_name"), name_of(b));
    // There is no identity to take a name from, so the name is null. The field must still be
    // present, because at() throws on a missing key.
    EXPECT_TRUE(by_id.at(ghost).at("shared_with_name").is_null());
    // This identity exists but was not shared with, so it must not be listed.
    EXPECT_FALSE(by_id.contains(c.identity_id));
}

TEST_F(BoardShares, ListRefusesAllButTheOwner) {
    Caller owner = who("owner"), member = who("member");
    std::string board = create_board(server(), owner, "Team");
    share_board(server(), board, owner, member);
    // A member and an owner asking about an unknown board get the same refusal, so the reply does
    // not reveal whether a board exists.
    const Expect not_owner{403, forbidden_body("not the board owner")};
    expect_reply(server().get("/boards/" + board + "/shares"), {401, kUnauthorizedBody},
                 "no token");
    expect_reply(server().get("/boards/" + board + "/shares", member.auth()), not_owner, "member");
    expect_reply(server().get("/boards/" + kuv::platform::Uuid::new_v4().to_string() + "/shares",
                              owner.auth()),
                 not_owner, "no such board");
    // An owned board without members is a success with an empty array, not a 404.
    std::string empty = create_board(server(), owner, "Alone");
    expect_reply(server().get("/boards/" + empty + "/shares", owner.auth()), {200, "[]"},
                 "no members");
}

TEST_F(BoardShares, SharedWithMeListsMembershipsOnly) {
    Caller owner = who("owner"), member = who("member"), gone = who("gone");
    expect_reply(server().get("/boards/shared", member.auth()), {200, "[]"}, "nothing yet");
    expect_reply(server().get("/boards/shared"), {401, kUnauthorizedBody}, "no token");

    std::string board = create_board(server(), owner, "Team");
    std::string orphan = create_board(server(), gone, "Left behind");
    // The member owns this board but has no share on it, so it must stay out of the list below.
    create_board(server(), member, "My own");
    share_board(server(), board, owner, member);
    share_board(server(), orphan, gone, member);
    // The owner's identity row is gone; its board and the share stay.
    ASSERT_TRUE(server().db().run(kuv::storage::execute, "DELETE FROM identities WHERE id = ?",
                                  gone.identity_id));

    auto r = server().get("/boards/shared", member.auth());
    ASSERT_EQ(r.status, 200) << r.body;
    json list = r.json();
    // Sorted by name in descending order, which puts "Team" before "Left behind" as in the
    // expected array. The order the route itself uses is left unchecked.
    std::sort(list.begin(), list.end(),
              [](const json& x, const json& y) { return x.at("board_name") > y.at("board_name"); });
    // Comparing the whole array also rules out extra boards and extra fields. The board whose
    // owner has no identity row is still listed with the owner's id, and only the friendly name
    // turns null.
    EXPECT_EQ(list, json::parse(json::array({{{"board_id", board},
                                              {"board_name", "Team"},
                                              {"owner_identity_id", owner.identity_id},
                                              {"owner_friendly_name", name_of(owner)}},
                                             {{"board_id", orphan},
                                              {"board_name", "Left behind"},
                                              {"owner_identity_id", gone.identity_id},
                                              {"owner_friendly_name", nullptr}}})
                                    .dump()));
}

TEST_F(BoardShares, RevokeRefusesInOrder) {
    Caller owner = who("owner"), member = who("member"), other = who("other");
    std::string board = create_board(server(), owner, "Team");
    std::string note = insert_note(server(), board);
    share_board(server(), board, owner, member);
    // This caller may write a note on the board but is not a member of the board, which sets up
    // the last refusal below.
    share_note(server(), note, owner, other, "write");
    const Expect not_owner{403, forbidden_body("not the board owner")};

    expect_reply(server().request("DELETE", "/boards/" + board + "/shares/" + member.identity_id),
                 {401, kUnauthorizedBody}, "no token");
    // A member cannot give up its own share through this route; it gets the same 403 as for an
    // unknown board.
    expect_reply(revoke(board, member.identity_id, member), not_owner, "the member itself");
    expect_reply(revoke(kuv::platform::Uuid::new_v4().to_string(), member.identity_id, owner),
                 not_owner, "no such board");
    // The member as stored, exactly: another spelling finds no row.
    expect_reply(revoke(board, upper(member.identity_id), owner), {404, kNotFoundBody},
                 "uppercase member");
    // No share row: nothing else is removed either.
    expect_reply(revoke(board, other.identity_id, owner), {404, kNotFoundBody}, "not a member");
    // The 404 for a non-member left its note share alone. If note shares were removed without
    // regard to a missing board share, this count would be 0.
    EXPECT_EQ(count_where("note_shares", "note_id = " + q(note)), "1");
    EXPECT_EQ(count_where("board_shares", "board_id = " + q(board)), "1");
}

TEST_F(BoardShares, RevokeTakesTheMembersNoteSharesOnTheBoardOnly) {
    Caller owner = who("owner"), member = who("member"), keep = who("keep");
    auto [board, note] = board_with_note(owner);
    // A second board of the same owner, so that the deletion has to pick note shares by board;
    // picking by owner and member would take too many.
    auto [other_board, other_note] = board_with_note(owner);
    share_board(server(), board, owner, member);
    share_board(server(), board, owner, keep);
    share_note(server(), note, owner, member, "write");
    share_note(server(), note, owner, keep, "read");
    share_note(server(), other_note, owner, member, "read");
    ASSERT_EQ(server()
                  .send_json("PUT", "/boards/" + board + "/keys/" + member.identity_id,
                             {{"encrypted_bek", "aa"}}, owner.auth())
                  .status,
              204);

    expect_reply(revoke(board, member.identity_id, owner), {200, R"({"status":"revoked"})"},
                 "revoke");
    // Before the revocation there were two board shares and three note shares. One board share
    // remains, that of the other member.
    EXPECT_EQ(count_where("board_shares", "board_id = " + q(board)), "1");
    // The member had two note shares and keeps one; the next count places it on the other board's
    // note.
    EXPECT_EQ(count_where("note_shares", "shared_with_id = " + q(member.identity_id)), "1");
    EXPECT_EQ(count_where("note_shares", "note_id = " + q(other_note)), "1");
    EXPECT_EQ(count_where("note_shares", "shared_with_id = " + q(keep.identity_id)), "1");
    // The wrapped board key stays, unreadable until the board is shared again.
    EXPECT_EQ(count_where("board_keys", "board_id = " + q(board)), "1");
    // The key row still exists, so this 403 comes from the membership check and not from a missing
    // key.
    EXPECT_EQ(server().get("/boards/" + board + "/key", member.auth()).status, 403);
    share_board(server(), board, owner, member);
    // The key was not sent again, yet the old bytes come back. Revoking a share leaves the key row
    // as it is; removing that takes a separate DELETE on the keys route.
    EXPECT_EQ(server().get("/boards/" + board + "/key", member.auth()).body,
              R"({"encrypted_bek":"aa"})");
}

// When the second delete fails the first is undone: the member is still a member with its note
// shares, never a former member who keeps them.
TEST_F(BoardShares, RevokeIsAllOrNothing) {
    Caller owner = who("owner"), member = who("member");
    auto [board, note] = board_with_note(owner);
    share_board(server(), board, owner, member);
    share_note(server(), note, owner, member, "write");
    // Makes the note share delete fail inside SQLite. RAISE(ABORT) undoes only the statement that
    // raised it and keeps earlier changes of the same transaction, so the board share comes back
    // only if the server rolls the whole transaction back.
    ASSERT_TRUE(server().db().run(kuv::storage::execute,
                                  "CREATE TRIGGER refuse_note_share_delete BEFORE DELETE ON "
                                  "note_shares BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    auto r = revoke(board, member.identity_id, owner);
    // Dropped before the reply is checked, so that a failed check cannot leave the trigger behind
    // to break note share deletes in later cases on this database.
    ASSERT_TRUE(server().db().run(kuv::storage::execute, "DROP TRIGGER refuse_note_share_delete"));
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json().at("code"), "internal");
    // Both counts must still be 1. A 0 here beside a 1 below would mean that the first delete was
    // kept without the second.
    EXPECT_EQ(count_where("board_shares", "board_id = " + q(board)), "1");
    EXPECT_EQ(count_where("note_shares", "note_id = " + q(note)), "1");

    // The same request succeeds once the trigger is gone, so the 500 came from the trigger and the
    // failed attempt left nothing that blocks a retry.
    EXPECT_EQ(revoke(board, member.identity_id, owner).status, 200);
    EXPECT_EQ(count_where("board_shares", "board_id = " + q(board)), "0");
    EXPECT_EQ(count_where("note_shares", "note_id = " + q(note)), "0");
}
