// Wrapped board keys as clients see them: who may read, store and delete a member's key, in the
// order the refusals come, and the hexadecimal forms in and out.
#include <gtest/gtest.h>

#include "sharing_fixture.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

// Drives the board key routes over HTTP and looks at the stored rows behind them with SQL. A case
// makes its own callers and boards, stores keys through the PUT route and then compares status and
// body text, so a refusal with the right code but another message still shows. What lasts between
// steps is in the server's database, which is why row checks are narrowed to the board or the
// identities that the case made.
class BoardKeys : public SharingTest {
  protected:
    static HttpReply get_key(const std::string& board, const Caller& c) {
        return server().get("/boards/" + board + "/key", c.auth());
    }
    // The value is json rather than text so that a case can also send something that is not a
    // string, such as the number 7. The caller's headers go with each call, so a request without a
    // token has to be built by hand.
    static HttpReply put_key(const std::string& board, const std::string& member, const json& hex,
                             const Caller& c) {
        return server().send_json("PUT", "/boards/" + board + "/keys/" + member,
                                  {{"encrypted_bek", hex}}, c.auth());
    }
    // Keeps three states apart: no row gives "", a row with a NULL key gives "none", and a stored
    // key gives x and its lowercase hex. Bytes ab cd read as "xabcd", an empty key as "x" alone.
    static std::string stored_key(const std::string& board, const std::string& member) {
        return sql_text(server(),
                        "SELECT CASE WHEN encrypted_bek IS NULL THEN 'none' ELSE "
                        "'x' || lower(hex(encrypted_bek)) END FROM board_keys WHERE "
                        "board_id = " +
                            q(board) + " AND identity_id = " + q(member));
    }
};

}  // namespace

// Each refusal in turn: the board, then ownership, then membership, then the stored key.
TEST_F(BoardKeys, GetRefusesInOrder) {
    Caller owner = who("owner"), member = who("member"), stranger = who("stranger"),
           keyless = who("keyless");
    std::string board = create_board(server(), owner, "Keys");
    share_board(server(), board, owner, member);
    share_board(server(), board, owner, keyless);
    // A key stored for a non-member does not make it one.
    ASSERT_EQ(put_key(board, stranger.identity_id, "aa", owner).status, 204);
    // The two keys differ, so the body shows whose row was read: 0102 is the member's, aa the
    // stranger's.
    ASSERT_EQ(put_key(board, member.identity_id, "0102", owner).status, 204);
    Caller no_token;

    // The rows climb the checks one step at a time. The owner passes the board lookup and stops at
    // ownership with 400; the stranger stops at membership with 403 although its key exists; the
    // keyless member passes both and has no row, so 404. Callers are held by reference, so the
    // locals above must outlive the table.
    struct Case {
        const char* label;
        std::string board;
        const Caller& caller;
        Expect expect;
    } cases[] = {
        {"no token", board, no_token, {401, kUnauthorizedBody}},
        {"no such board", kuv::platform::Uuid::new_v4().to_string(), member, {404, kNotFoundBody}},
        {"the owner", board, owner, {400, bad_request_body("owner derives BEK locally")}},
        {"a stranger holding a key", board, stranger, {403, forbidden_body("not a board member")}},
        {"a member without a key", board, keyless, {404, kNotFoundBody}},
        {"a member", board, member, {200, R"({"encrypted_bek":"0102"})"}},
    };
    for (const auto& c : cases) {
        // With an empty token the headers are left out altogether, which tests a request without
        // credentials and not one with an empty credential.
        auto r = c.caller.token.empty() ? server().get("/boards/" + c.board + "/key")
                                        : get_key(c.board, c.caller);
        expect_reply(r, c.expect, c.label);
    }
    // A board id that is no UUID is the framework's refusal, not an API error.
    EXPECT_EQ(get_key("not-a-uuid", member).status, 400);

    // The stranger reads its key once the board is shared with it.
    share_board(server(), board, owner, stranger);
    // The key was stored before the share and is not sent again, so membership alone decides
    // whether the old row can be read.
    expect_reply(get_key(board, stranger), {200, R"({"encrypted_bek":"aa"})"}, "now a member");
}

// The first read comes before the owner has a public key and compares the whole body, which proves
// that the field is then left out, not sent as null.
TEST_F(BoardKeys, OwnerPublicKeyComesWithTheKeyWhenStored) {
    Caller owner = who("owner"), member = who("member");
    std::string board = create_board(server(), owner, "Keys");
    share_board(server(), board, owner, member);
    ASSERT_EQ(put_key(board, member.identity_id, "ABCDEF", owner).status, 204);
    // Uppercase in, lowercase out.
    EXPECT_EQ(get_key(board, member).body, R"({"encrypted_bek":"abcdef"})");

    // Sixty-four hex digits, so 32 bytes, in mixed case: the uppercase AABBCCDDEEFF must come back
    // in lowercase.
    set_public_key(owner, "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff");
    EXPECT_EQ(get_key(board, member).body,
              R"({"encrypted_bek":"abcdef","owner_pubkey_x25519":)"
              R"("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"})");

    // After the board is gone the key row stays, but nobody reads it.
    ASSERT_EQ(server().request("DELETE", "/boards/" + board, {}, owner.auth()).status, 204);
    // Checked in the database because the route answers 404 for a missing board whether or not the
    // row survives.
    EXPECT_EQ(stored_key(board, member.identity_id), "xabcdef");
    expect_reply(get_key(board, member), {404, kNotFoundBody}, "board deleted");
}

TEST_F(BoardKeys, PutRefusesInOrderAndStoresNothingRefused) {
    Caller owner = who("owner"), member = who("member"), other = who("other");
    std::string board = create_board(server(), owner, "Keys");
    std::string other_board = create_board(server(), other, "Theirs");
    share_board(server(), board, owner, member);
    const std::string distribute = forbidden_body("only the board owner can distribute keys");
    const std::string not_hex = bad_request_body("encrypted_bek must be hex");

    // Some rows carry two faults to show which check wins. "zz" on another's board gives 403, so
    // ownership is judged before the hex; "zz" under the owner's own id gives the owner message,
    // so that check comes first too. "abc" has valid digits but half a byte too few, while "0g"
    // has an even length and a bad digit.
    struct Case {
        const char* label;
        std::string board;
        std::string member;
        json hex;
        const Caller& caller;
        Expect expect;
    } cases[] = {
        {"a member storing", board, other.identity_id, "aa", member, {403, distribute}},
        {"no such board",
         kuv::platform::Uuid::new_v4().to_string(),
         member.identity_id,
         "aa",
         owner,
         {403, distribute}},
        {"another's board, bad hex",
         other_board,
         member.identity_id,
         "zz",
         owner,
         {403, distribute}},
        {"own id, bad hex",
         board,
         owner.identity_id,
         "zz",
         owner,
         {400, bad_request_body("owner derives BEK locally, not stored")}},
        {"odd length", board, member.identity_id, "abc", owner, {400, not_hex}},
        {"not a digit", board, member.identity_id, "0g", owner, {400, not_hex}},
    };
    for (const auto& c : cases)
        expect_reply(put_key(c.board, c.member, c.hex, c.caller), c.expect, c.label);
    // Every refused case names one of these three (the suite's other cases share the server).
    EXPECT_EQ(
        count_where("board_keys", "identity_id IN (" + q(owner.identity_id) + ", " +
                                      q(member.identity_id) + ", " + q(other.identity_id) + ")"),
        "0");

    // The owner could store this same value on this same path, so only the missing token explains
    // the refusal.
    auto no_token = server().send_json("PUT", "/boards/" + board + "/keys/" + member.identity_id,
                                       {{"encrypted_bek", "aa"}});
    expect_reply(no_token, {401, kUnauthorizedBody}, "no token");
    // A value of the wrong JSON type gets 422, unlike text that is not hex, which gets 400.
    EXPECT_EQ(put_key(board, member.identity_id, 7, owner).status, 422) << "not a string";
}

TEST_F(BoardKeys, PutReplacesAndTakesThePathTextAsWritten) {
    Caller owner = who("owner"), member = who("member");
    std::string board = create_board(server(), owner, "Keys");
    share_board(server(), board, owner, member);

    // Empty text is valid hex for zero bytes. It is stored as an empty blob, and the member reads
    // back an empty string instead of a 404.
    ASSERT_EQ(put_key(board, member.identity_id, "", owner).status, 204);
    EXPECT_EQ(stored_key(board, member.identity_id), "x");
    EXPECT_EQ(get_key(board, member).body, R"({"encrypted_bek":""})");
    ASSERT_EQ(put_key(board, member.identity_id, "0a0B", owner).status, 204);
    EXPECT_EQ(get_key(board, member).body, R"({"encrypted_bek":"0a0b"})");
    // Two stores for one member left one row, so the second replaced the first.
    EXPECT_EQ(count_where("board_keys", "board_id = " + q(board)), "1");

    // A key stored under the member written in uppercase is not the member's key.
    ASSERT_EQ(
        server()
            .request("DELETE", "/boards/" + board + "/keys/" + member.identity_id, {}, owner.auth())
            .status,
        204);
    // The lowercase row had to be deleted first, or the read below would find it and hide the
    // mismatch.
    std::string upper = member.identity_id;
    // std::toupper is defined only for EOF and values that fit an unsigned char, hence the cast.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_EQ(put_key(board, upper, "aa", owner).status, 204);
    EXPECT_EQ(stored_key(board, upper), "xaa");
    expect_reply(get_key(board, member), {404, kNotFoundBody}, "stored under uppercase");
}

TEST_F(BoardKeys, DeleteRefusesOthersAndAnswers204Always) {
    Caller owner = who("owner"), member = who("member");
    std::string board = create_board(server(), owner, "Keys");
    share_board(server(), board, owner, member);
    ASSERT_EQ(put_key(board, member.identity_id, "aa", owner).status, 204);
    const std::string revoke = forbidden_body("only the board owner can revoke keys");
    // Takes the headers directly, so an empty list can stand for a request without a token.
    auto del = [&](const std::string& b, const std::string& m, const HeaderList& h) {
        return server().request("DELETE", "/boards/" + b + "/keys/" + m, {}, h);
    };

    expect_reply(del(board, member.identity_id, {}), {401, kUnauthorizedBody}, "no token");
    expect_reply(del(board, member.identity_id, member.auth()), {403, revoke}, "the member");
    expect_reply(del(kuv::platform::Uuid::new_v4().to_string(), member.identity_id, owner.auth()),
                 {403, revoke}, "no such board");
    // After three refusals the key is still there with its bytes unchanged.
    EXPECT_EQ(stored_key(board, member.identity_id), "xaa");

    expect_reply(del(board, member.identity_id, owner.auth()), {204, ""}, "the owner");
    // Empty text means that the row itself is gone; a row with a NULL key would read "none".
    EXPECT_EQ(stored_key(board, member.identity_id), "");
    // Deleting is idempotent: the owner may repeat the request, for instance after a lost reply,
    // and gets the same 204.
    expect_reply(del(board, member.identity_id, owner.auth()), {204, ""}, "no key left");
}
