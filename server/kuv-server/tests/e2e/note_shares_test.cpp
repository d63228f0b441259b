// Note shares and wrapped note data keys as clients see them: the owner shares a note by UUID or
// friendly name with a permission word and a key, lists and revokes recipients, and stores keys;
// every identity lists what was shared with it and reads its own key. Only the owner manages a
// note's shares (403 for anyone else), and any spelling of the note's id reaches the same rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "sharing_fixture.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

// The static helpers each send one request with the caller's token and hand back the raw reply, so
// a case can check refusals as easily as successes. Requests without a token bypass them and go
// through server() directly. row() looks past HTTP at the stored row, which lets a case tell what
// was written from what was answered.
class NoteShares : public SharingTest {
  protected:
    // The body goes out as given, so a case can leave out the target, send a null permission or an
    // ill-formed key.
    static HttpReply share(const std::string& note, const json& body, const Caller& c) {
        return server().send_json("POST", "/notes/" + note + "/shares", body, c.auth());
    }
    static HttpReply list(const std::string& note, const Caller& c) {
        return server().get("/notes/" + note + "/shares", c.auth());
    }
    // The recipient is put into the path as it stands; the cases here pass identity ids, where
    // share() also takes friendly names in its body.
    static HttpReply unshare(const std::string& note, const std::string& who, const Caller& c) {
        return server().request("DELETE", "/notes/" + note + "/shares/" + who, {}, c.auth());
    }
    // The path names no recipient: the row this writes is the caller's own, and since only the
    // note's owner may push keys, that is the owner's row. A recipient's key goes through
    // put_dek_for.
    static HttpReply put_dek(const std::string& note, const json& hex, const Caller& c) {
        return server().send_json("PUT", "/notes/" + note + "/dek", {{"encrypted_dek", hex}},
                                  c.auth());
    }
    // Note the plural "deks" in this path against the singular "dek" of put_dek and get_dek.
    static HttpReply put_dek_for(const std::string& note, const std::string& who, const json& hex,
                                 const Caller& c) {
        return server().send_json("PUT", "/notes/" + note + "/deks/" + who,
                                  {{"encrypted_dek", hex}}, c.auth());
    }
    static HttpReply get_dek(const std::string& note, const Caller& c) {
        return server().get("/notes/" + note + "/dek", c.auth());
    }
    // "<note_id>|<owner>|<permission>|<key hex or null>" of the recipient's row, "" when none.
    static std::string row(const std::string& note, const std::string& who) {
        // In SQL a NULL operand makes the whole `||` chain NULL, hence the CASE. A missing key
        // reads "null" while a key of no bytes leaves nothing after the last bar. hex() prints
        // capitals, so lower() brings it to the form the cases compare. The filter lowers note_id
        // but the output does not, so a row stored under a capital spelling would be found and
        // would then fail the comparison.
        return sql_text(server(),
                        "SELECT note_id || '|' || owner_identity_id || '|' || permission || '|' "
                        "|| CASE WHEN encrypted_dek IS NULL THEN 'null' ELSE "
                        "lower(hex(encrypted_dek)) END FROM note_shares WHERE lower(note_id) = " +
                            q(note) + " AND shared_with_id = " + q(who));
    }
};

// The share routes and the two key routes refuse a caller who is not the owner with different
// texts, so each group of cases has its own constant.
const std::string kNotOwner = forbidden_body("not the note owner");
const std::string kNotOwnerDek = forbidden_body("only the note owner can push DEKs");

}  // namespace

// Each refusal in turn: the note id, the note, ownership, the target, self, the permission word,
// the key; a request with several faults gets the first.
TEST_F(NoteShares, ShareRefusesInOrderAndWritesNothing) {
    Caller owner = who("owner"), holder = who("holder"), stranger = who("stranger"),
           friend_ = who("friend");
    auto [board, note] = board_with_note(owner);
    // The holder gets the highest level, which shows that even "delete" does not let a recipient
    // manage shares. This is also the single row counted after the refusals.
    share_note(server(), note, owner, holder, "delete");
    const std::string self = bad_request_body("cannot share with yourself");
    const std::string bad_word =
        bad_request_body("permission must be 'read', 'write', or 'delete'");
    const std::string bad_hex = bad_request_body("encrypted_dek_for_recipient must be hex");
    const std::string& to = friend_.identity_id;

    // Several rows carry two faults, and the expected text tells which check ran first. "nobody"
    // with the word "owner" answers "identity not found", so the target is resolved before the
    // permission word is read; an unknown note with the same target answers 404, so the note comes
    // before both. The caller is held by reference and must outlive the table.
    struct Case {
        const char* label;
        std::string note;
        json body;
        const Caller& caller;
        Expect expect;
    } cases[] = {
        {"note id no UUID",
         "not-a-uuid",
         {{"target", to}},
         owner,
         {400, bad_request_body("invalid note id")}},
        {"no such note",
         kuv::platform::Uuid::new_v4().to_string(),
         {{"target", "nobody"}},
         owner,
         {404, kNotFoundBody}},
        {"holder of delete", note, {{"target", to}}, holder, {403, kNotOwner}},
        {"stranger, unknown name", note, {{"target", "nobody"}}, stranger, {403, kNotOwner}},
        {"unknown name, bad word",
         note,
         {{"target", "nobody"}, {"permission", "owner"}},
         owner,
         {400, bad_request_body("identity not found")}},
        {"own id, bad word",
         note,
         {{"target", owner.identity_id}, {"permission", "x"}},
         owner,
         {400, self}},
        {"own name in other case", note, {{"target", upper(name_of(owner))}}, owner, {400, self}},
        {"word in other case",
         note,
         {{"target", to}, {"permission", "Read"}},
         owner,
         {400, bad_word}},
        {"bad word, bad key",
         note,
         {{"target", to}, {"permission", "owner"}, {"encrypted_dek_for_recipient", "zz"}},
         owner,
         {400, bad_word}},
        {"odd key",
         note,
         {{"target", to}, {"encrypted_dek_for_recipient", "abc"}},
         owner,
         {400, bad_hex}},
        {"non-hex key",
         note,
         {{"target", to}, {"encrypted_dek_for_recipient", "0x"}},
         owner,
         {400, bad_hex}},
    };
    for (const auto& c : cases) expect_reply(share(c.note, c.body, c.caller), c.expect, c.label);
    // A count of 2 would mean that a refused request wrote its row, 0 that one removed the
    // existing share.
    EXPECT_EQ(count_where("note_shares", "note_id = " + q(note)), "1");  // the holder's

    // share() adds a token to each request, so this one is built by hand.
    auto no_token = server().send_json("POST", "/notes/" + note + "/shares", {{"target", to}});
    expect_reply(no_token, {401, kUnauthorizedBody}, "no token");
    // A body without a target fails while it is read into its type, hence 422 instead of the 400
    // given for a target that is present but wrong.
    EXPECT_EQ(share(note, json::object(), owner).status, 422) << "no target";
}

// The steps build on each other: both recipients are shared with twice, and the listing at the end
// expects the state that the second share left, plus one recipient that is no identity.
TEST_F(NoteShares, ShareByIdOrNameWithWordsAndKeys) {
    Caller owner = who("owner"), a = who("Alpha"), b = who("beta");
    auto [board, note] = board_with_note(owner);
    // Only this recipient gets a public key, so the listing can show the member present for one
    // and absent for the others. It is set in capitals and expected back in lower case.
    set_public_key(b, "0A0B0C");

    // By UUID in braces and uppercase: stored as the canonical id, without a key, "read".
    expect_reply(share(note, {{"target", "{" + upper(a.identity_id) + "}"}}, owner), {201, ""},
                 "by id");
    EXPECT_EQ(row(note, a.identity_id), note + "|" + owner.identity_id + "|read|null");
    // By friendly name in other case, with a word and a key in mixed case.
    expect_reply(share(note,
                       {{"target", upper(name_of(b))},
                        {"permission", "write"},
                        {"encrypted_dek_for_recipient", "aBcD"}},
                       owner),
                 {201, ""}, "by name");
    // "aBcD" is decoded to two bytes, which row() prints as "abcd"; the case of the digits sent is
    // not kept.
    EXPECT_EQ(row(note, b.identity_id), note + "|" + owner.identity_id + "|write|abcd");
    // A null permission is an absent one; an empty key is a key of no bytes.
    expect_reply(share(note,
                       {{"target", a.identity_id},
                        {"permission", nullptr},
                        {"encrypted_dek_for_recipient", ""}},
                       owner),
                 {201, ""}, "again");
    // The text ends at the bar: a key is there and has no bytes, unlike the "null" of the first
    // share.
    EXPECT_EQ(row(note, a.identity_id), note + "|" + owner.identity_id + "|read|");
    // Sharing again replaces the whole row: new word, no key.
    expect_reply(share(note, {{"target", b.identity_id}, {"permission", "delete"}}, owner),
                 {201, ""}, "replace");
    // The row was "write|abcd" before. Leaving the key out of a new share drops the stored one,
    // whereas pushing a key through put_dek_for keeps the level.
    EXPECT_EQ(row(note, b.identity_id), note + "|" + owner.identity_id + "|delete|null");
    // An id that names no identity is shared all the same.
    std::string ghost = kuv::platform::Uuid::new_v4().to_string();
    // A friendly name has to resolve and is refused otherwise; a well-formed UUID is taken without
    // such a lookup deciding the result.
    expect_reply(share(note, {{"target", ghost}}, owner), {201, ""}, "unknown id");
    // The owner's own key row is no share and is never listed.
    ASSERT_EQ(put_dek(note, "ff", owner).status, 204);

    auto r = list(note, owner);
    ASSERT_EQ(r.status, 200) << r.body;
    std::map<std::string, json> by_id;
    // The listing's order is not part of what is checked, so the entries are keyed by recipient.
    for (const auto& e : r.json()) by_id[e.at("shared_with_id")] = e;
    // The three are the two named recipients and the unknown id. The check is fatal because the
    // lookups below would throw on a missing entry.
    ASSERT_EQ(by_id.size(), 3u) << r.body;
    EXPECT_FALSE(by_id.contains(owner.identity_id));
    // The server chose this time, so the expected value is read from the row instead of being
    // computed here.
    std::string created = sql_text(server(),
                                   "SELECT created_at FROM note_shares WHERE "
                                   "shared_with_id = " +
                                       q(b.identity_id));
    // Both sides are dumped from a json value, which sorts its members, so this pins the exact set
    // of members and their values but not the order in which the server wrote them.
    EXPECT_EQ(by_id.at(b.identity_id).dump(), json({{"shared_with_id", b.identity_id},
                                                    {"shared_with_name", name_of(b)},
                                                    {"created_at", created},
                                                    {"permission", "delete"},
                                                    {"public_key_x25519", "0a0b0c"}})
                                                  .dump());
    // Four is the five members above less public_key_x25519, which is left out when the recipient
    // has no key.
    EXPECT_EQ(by_id.at(a.identity_id).size(), 4u) << "no public key member";
    EXPECT_EQ(by_id.at(a.identity_id).at("shared_with_name"), name_of(a));
    // For an id without an identity the name member stays and is null, while the public key member
    // is absent altogether.
    EXPECT_TRUE(by_id.at(ghost).at("shared_with_name").is_null());
    EXPECT_FALSE(by_id.at(ghost).contains("public_key_x25519"));
}

// The listing and the deletion go through the same ladder: token, note id, note, ownership. The
// deletion adds one more refusal, for the owner's own id.
TEST_F(NoteShares, ListAndDeleteRefuseInOrder) {
    Caller owner = who("owner"), holder = who("holder");
    auto [board, note] = board_with_note(owner);
    share_note(server(), note, owner, holder, "delete");
    std::string missing = kuv::platform::Uuid::new_v4().to_string();
    const Expect invalid{400, bad_request_body("invalid note id")};
    const Expect forbidden{403, kNotOwner};

    expect_reply(server().get("/notes/" + note + "/shares"), {401, kUnauthorizedBody}, "list");
    expect_reply(list("nope", owner), invalid, "list, bad id");
    expect_reply(list(missing, owner), {404, kNotFoundBody}, "list, no note");
    expect_reply(list(note, holder), forbidden, "list, holder of delete");

    expect_reply(server().request("DELETE", "/notes/" + note + "/shares/" + holder.identity_id),
                 {401, kUnauthorizedBody}, "delete");
    expect_reply(unshare("nope", holder.identity_id, owner), invalid, "delete, bad id");
    expect_reply(unshare(missing, holder.identity_id, owner), {404, kNotFoundBody},
                 "delete, no note");
    expect_reply(unshare(note, holder.identity_id, holder), forbidden, "delete, holder");
    // The owner has no row on this note at this point, so the refusal depends on the id alone and
    // not on finding something to delete.
    expect_reply(unshare(note, owner.identity_id, owner),
                 {400, bad_request_body("cannot revoke the note owner's own access")},
                 "delete, own id");
    // The holder's share outlived each refused deletion, including the holder's attempt to remove
    // it.
    EXPECT_EQ(count_where("note_shares", "note_id = " + q(note)), "1");

    // Revoking is repeatable: with no row to delete the answer is the same 204 as for a real
    // removal.
    expect_reply(unshare(note, who("none").identity_id, owner), {204, ""}, "no such share");
    expect_reply(unshare(note, holder.identity_id, owner), {204, ""}, "delete");
    EXPECT_EQ(count_where("note_shares", "note_id = " + q(note)), "0");
    expect_reply(list(note, owner), {200, "[]"}, "empty");
}

// Every spelling of a note's id reaches the rows of its canonical id: none is stored with
// another spelling, and none misses the rows that are there.
TEST_F(NoteShares, NoteIdSpellingsReachTheSameRows) {
    Caller owner = who("owner"), a = who("a");
    auto [board, note] = board_with_note(owner);
    std::string plain = note;
    std::erase(plain, '-');
    // The four spellings are capitals, braces, the URN form and the 32 digits without dashes.
    // std::erase changes its argument in place, which is why the last one starts as a copy.
    const std::string spellings[] = {upper(note), "{" + note + "}", "urn:uuid:" + note, plain};

    // Only this case's rows: the suite's other cases share the server.
    const std::string mine = "owner_identity_id = " + q(owner.identity_id);
    for (const auto& id : spellings) {
        SCOPED_TRACE(id);
        // First half of a round: the row is made under the canonical id, then listed and revoked
        // through the other spelling.
        ASSERT_EQ(share(note, {{"target", a.identity_id}}, owner).status, 201);
        EXPECT_EQ(list(id, owner).json().size(), 1u);
        EXPECT_EQ(unshare(id, a.identity_id, owner).status, 204);
        EXPECT_EQ(count_where("note_shares", mine), "0");

        // Second half, the other way round: the rows are made through the other spelling and
        // looked up in the table under the canonical id.
        ASSERT_EQ(share(id, {{"target", a.identity_id}}, owner).status, 201);
        ASSERT_EQ(put_dek_for(id, a.identity_id, "01", owner).status, 204);
        ASSERT_EQ(put_dek(id, "02", owner).status, 204);
        // Two rows, not three: the recipient's key lands in the share made just above, and the
        // owner's own key adds the second.
        EXPECT_EQ(count_where("note_shares", "note_id = " + q(note)), "2");
        // Filtering by owner catches a row saved under another spelling, which a filter on the
        // note id alone would miss.
        EXPECT_EQ(count_where("note_shares", mine + " AND note_id <> " + q(note)), "0");
        EXPECT_EQ(get_dek(id, a).body, R"({"encrypted_dek":"01"})");
        EXPECT_EQ(get_dek(id, owner).body, R"({"encrypted_dek":"02"})");
        // The owner's own key row cannot be revoked through the share route, and if it stayed, the
        // count of "0" would fail in the next round.
        ASSERT_TRUE(
            server().db().run(kuv::storage::execute, "DELETE FROM note_shares WHERE " + mine));
    }
}

TEST_F(NoteShares, SharedWithMe) {
    Caller owner = who("owner"), me = who("me"), gone = who("gone");
    expect_reply(server().get("/notes/shared", me.auth()), {200, "[]"}, "nothing yet");
    expect_reply(server().get("/notes/shared"), {401, kUnauthorizedBody}, "no token");

    auto [board, note] = board_with_note(owner);
    auto [other_board, plain_note] = board_with_note(gone);
    // The content is set directly in the table. The cast makes SQLite store it as a blob, where a
    // bare literal would be stored as text.
    ASSERT_TRUE(server().db().run(kuv::storage::execute,
                                  "UPDATE notes SET content = CAST('first line' AS BLOB) "
                                  "WHERE id = ?",
                                  note));
    share_note(server(), note, owner, me, "read");
    share_note(server(), plain_note, gone, me, "write");
    // The sharer's identity goes only after the note has been shared, so the listing meets a share
    // whose owner can no longer be named.
    ASSERT_TRUE(server().db().run(kuv::storage::execute, "DELETE FROM identities WHERE id = ?",
                                  gone.identity_id));
    // Board shares are no note shares.
    share_board(server(), create_board(server(), owner, "Other"), owner, me);

    auto r = server().get("/notes/shared", me.auth());
    ASSERT_EQ(r.status, 200) << r.body;
    std::map<std::string, std::string> by_id;
    for (const auto& e : r.json()) by_id[e.at("note_id")] = e.dump();
    ASSERT_EQ(by_id.size(), 2u) << r.body;
    // The entry carries neither the permission nor a key; comparing the whole text would show an
    // added member.
    EXPECT_EQ(by_id.at(note), json({{"note_id", note},
                                    {"note_type", "text"},
                                    {"board_id", board},
                                    {"owner_identity_id", owner.identity_id},
                                    {"owner_friendly_name", name_of(owner)},
                                    {"snippet", "first line"}})
                                  .dump());
    // The share of a vanished owner is still listed, with the name as null. The snippet member, by
    // contrast, is missing for this note instead of being null.
    EXPECT_EQ(by_id.at(plain_note), json({{"note_id", plain_note},
                                          {"note_type", "text"},
                                          {"board_id", other_board},
                                          {"owner_identity_id", gone.identity_id},
                                          {"owner_friendly_name", nullptr}})
                                        .dump());
}

TEST_F(NoteShares, GetMyDekRefusesAndAnswers) {
    Caller owner = who("owner"), keyed = who("keyed"), keyless = who("keyless");
    auto [board, note] = board_with_note(owner);
    share_note(server(), note, owner, keyless, "read");
    // No share was made for this recipient before: pushing a key is enough to create the row it is
    // read from.
    ASSERT_EQ(put_dek_for(note, keyed.identity_id, "C0FFEE", owner).status, 204);

    expect_reply(server().get("/notes/" + note + "/dek"), {401, kUnauthorizedBody}, "no token");
    // A malformed id answers 404 here, where the share and key-writing routes answer 400.
    expect_reply(get_dek("not-a-uuid", keyed), {404, kNotFoundBody}, "id no UUID");
    // A share without a key cannot be told from no row at all by this reply.
    expect_reply(get_dek(note, keyless), {404, kNotFoundBody}, "share without key");
    expect_reply(get_dek(note, owner), {404, kNotFoundBody}, "owner without own row");
    // The owner has no public key yet.
    expect_reply(get_dek(note, keyed), {200, R"({"encrypted_dek":"c0ffee"})"}, "no owner key");
    // The same request is sent before and after this line, so the added member can only come from
    // the owner's new public key.
    set_public_key(owner, "ABCDEF01");
    expect_reply(get_dek(note, keyed),
                 {200, R"({"encrypted_dek":"c0ffee","owner_pubkey_x25519":"abcdef01"})"},
                 "with owner key");
    // The owner's own row never carries its own public key.
    ASSERT_EQ(put_dek(note, "", owner).status, 204);
    // The owner's own row is stored with the level "delete", and nothing after the last bar means
    // a key of zero bytes.
    EXPECT_EQ(row(note, owner.identity_id), note + "|" + owner.identity_id + "|delete|");
    expect_reply(get_dek(note, owner), {200, R"({"encrypted_dek":""})"}, "owner");
}

// Both key-writing routes must refuse alike and leave existing rows alone; after that, a
// successful push may change the key but not the level.
TEST_F(NoteShares, PutDeksRefuseInOrderAndKeepLevels) {
    Caller owner = who("owner"), holder = who("holder"), writer = who("writer");
    auto [board, note] = board_with_note(owner);
    share_note(server(), note, owner, holder, "delete");
    share_note(server(), note, owner, writer, "write");
    const std::string bad_hex = bad_request_body("encrypted_dek must be hex-encoded");
    std::string missing = kuv::platform::Uuid::new_v4().to_string();

    // "zz" is bad hex in the first three rows as well, yet they answer for the id, the note and
    // the ownership, so the key's digits are looked at last. The holder's row also shows that a
    // recipient cannot store even its own key.
    struct Case {
        const char* label;
        std::string note;
        json hex;
        const Caller& caller;
        Expect expect;
    } cases[] = {
        {"id no UUID", "nope", "zz", owner, {400, bad_request_body("invalid note id")}},
        {"no such note", missing, "zz", owner, {404, kNotFoundBody}},
        {"holder of delete, bad hex", note, "zz", holder, {403, kNotOwnerDek}},
        {"odd length", note, "abc", owner, {400, bad_hex}},
        {"not a digit", note, "ag", owner, {400, bad_hex}},
    };
    // Each case runs against both routes with one expectation, since the refusals are the same
    // whether the key is the caller's own or a recipient's.
    for (const auto& c : cases) {
        expect_reply(put_dek(c.note, c.hex, c.caller), c.expect, std::string("own ") + c.label);
        expect_reply(put_dek_for(c.note, writer.identity_id, c.hex, c.caller), c.expect,
                     std::string("for ") + c.label);
    }
    EXPECT_EQ(row(note, holder.identity_id), note + "|" + owner.identity_id + "|delete|null");
    EXPECT_EQ(row(note, writer.identity_id), note + "|" + owner.identity_id + "|write|null");
    // Still two rows: the refused pushes of an own key did not create an owner row either.
    EXPECT_EQ(count_where("note_shares", "note_id = " + q(note)), "2");
    expect_reply(server().send_json("PUT", "/notes/" + note + "/dek", {{"encrypted_dek", "aa"}}),
                 {401, kUnauthorizedBody}, "no token");

    // The recipient keeps its level; a new recipient gets "read".
    std::string before = sql_text(server(),
                                  "SELECT created_at FROM note_shares WHERE "
                                  "shared_with_id = " +
                                      q(writer.identity_id));
    // The row goes from "write|null" to "write|0a": only the key changes.
    ASSERT_EQ(put_dek_for(note, writer.identity_id, "0A", owner).status, 204);
    EXPECT_EQ(row(note, writer.identity_id), note + "|" + owner.identity_id + "|write|0a");
    // Equal times pass, since both writes can fall on the same stored time; what is excluded is a
    // time that went backwards.
    EXPECT_GE(sql_text(server(), "SELECT created_at FROM note_shares WHERE shared_with_id = " +
                                     q(writer.identity_id)),
              before);
    // As with share(), an id that belongs to no identity is accepted, and the push alone creates
    // the share.
    std::string newcomer = kuv::platform::Uuid::new_v4().to_string();
    ASSERT_EQ(put_dek_for(note, newcomer, "0b", owner).status, 204);
    EXPECT_EQ(row(note, newcomer), note + "|" + owner.identity_id + "|read|0b");
}
