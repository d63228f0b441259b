// Writing every response record: member order, left-out versus null members, and the number
// forms (64-bit positions with ".0", the shortest 32-bit score, non-finite as null, unsigned).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kuv/api/records/blocks.hpp"
#include "kuv/api/records/boards.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/records/link.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/records/sharing.hpp"
#include "kuv/api/records/tags.hpp"
#include "kuv/platform/json/record.hpp"

using namespace kuv::api;
using kuv::json::write;

namespace {

// The string is finished when the table is built, so a test serializes all its records before the
// first comparison runs.
struct WriteCase {
    std::string written;
    const char* expected;
};

// Compares whole texts, so a moved member, an added space or another number form fails a case just
// as a wrong value does.
void run(const std::vector<WriteCase>& cases) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch. Every failure is reported
    // from this one line, so the two printed strings are what tells which record broke.
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// The base of both metadata cases. It leaves shared, snippet, title_b64, is_journal and
// journal_date unset, and the expected text has no such members; encrypted is unset too, yet it is
// written as false.
NoteMetadata plain_note() {
    NoteMetadata n;
    n.id = "i";
    n.note_type = "text";
    n.color = "#fff";
    n.board_id = "b";
    // A note's position comes out as the bare integer -3, while a block's position of 1 comes out
    // as 1.0.
    n.position = -3;
    n.blob_key = "k";
    // 2 to the 32nd, one more than an unsigned 32-bit integer holds: a size narrowed to 32 bits on
    // the way would come out as 0.
    n.size = 4294967296;
    n.created_at = "c";
    n.updated_at = "u";
    n.schema_version = 1;
    return n;
}

}  // namespace

// The limits matter here: the 64-bit maximum in reconciled would come out as -1 through a signed
// type, and -2147483648 is the lowest 32-bit integer. The board name holds a real quote and
// newline, while the backslashes in the raw expected string are literal, so it shows the escapes
// the writer must produce. Unlike the metadata, TitleRow keeps a missing title_b64 as null.
TEST(RecordWrite, NoteRecords) {
    // Starts from the plain note, so the two expected texts differ just by the members set below.
    NoteMetadata full = plain_note();
    full.shared = true;
    full.snippet = "s";
    full.encrypted = true;
    full.title_b64 = "dA==";
    full.is_journal = true;
    full.journal_date = "2024-02-29";
    run({
        {write(plain_note()),
         R"({"id":"i","note_type":"text","color":"#fff","board_id":"b","position":-3,"blob_key":"k","size":4294967296,"created_at":"c","updated_at":"u","encrypted":false,"schema_version":1})"},
        {write(full),
         R"({"id":"i","note_type":"text","color":"#fff","board_id":"b","position":-3,"blob_key":"k","size":4294967296,"created_at":"c","updated_at":"u","shared":true,"snippet":"s","encrypted":true,"schema_version":1,"title_b64":"dA==","is_journal":true,"journal_date":"2024-02-29"})"},
        {write(TitleRow{"i", "b", std::nullopt, "u"}),
         R"({"id":"i","board_id":"b","title_b64":null,"updated_at":"u"})"},
        {write(TitleRow{"i", "b", "dA==", "u"}),
         R"({"id":"i","board_id":"b","title_b64":"dA==","updated_at":"u"})"},
        {write(CreatePageResponse{"n", "b", false, 0}),
         R"({"note_id":"n","board_id":"b","created":false,"reconciled":0})"},
        {write(CreatePageResponse{"n", "b", true, std::numeric_limits<std::uint64_t>::max()}),
         R"({"note_id":"n","board_id":"b","created":true,"reconciled":18446744073709551615})"},
        {write(std::vector<JournalNoteResponse>{{"n", "b", "2024-01-02", true}}),
         R"([{"note_id":"n","board_id":"b","journal_date":"2024-01-02","created":true}])"},
        {write(std::vector<JournalNoteResponse>{}), "[]"},
        {write(BoardResponse{"i", "o", "Na\"me\n", -2147483648, "c"}),
         R"({"id":"i","identity_id":"o","name":"Na\"me\n","position":-2147483648,"created_at":"c"})"},
    });
}

// The form of an empty optional belongs to the member, not to its value: in the first ShareEntry
// the same std::nullopt gives a null shared_with_name but no public_key_x25519 at all. Changing
// one form to the other changes what a reader of the JSON has to test for.
TEST(RecordWrite, SharingRecords) {
    run({
        {write(ShareEntry{"r", std::nullopt, "c", "read", std::nullopt}),
         R"({"shared_with_id":"r","shared_with_name":null,"created_at":"c","permission":"read"})"},
        {write(ShareEntry{"r", "Bob", "c", "write", "ab"}),
         R"({"shared_with_id":"r","shared_with_name":"Bob","created_at":"c","permission":"write","public_key_x25519":"ab"})"},
        {write(SharedNoteEntry{"n", "voice", "b", "o", std::nullopt, std::nullopt}),
         R"({"note_id":"n","note_type":"voice","board_id":"b","owner_identity_id":"o","owner_friendly_name":null})"},
        {write(SharedNoteEntry{"n", "text", "b", "o", "Ann", "hi"}),
         R"({"note_id":"n","note_type":"text","board_id":"b","owner_identity_id":"o","owner_friendly_name":"Ann","snippet":"hi"})"},
        {write(DekResponse{"00", std::nullopt}), R"({"encrypted_dek":"00"})"},
        {write(DekResponse{"00", "ff"}), R"({"encrypted_dek":"00","owner_pubkey_x25519":"ff"})"},
        {write(GetBekResponse{"01", std::nullopt}), R"({"encrypted_bek":"01"})"},
        {write(BoardShareResponse{"m", std::nullopt, "c"}),
         R"({"shared_with_id":"m","shared_with_name":null,"created_at":"c"})"},
        {write(SharedBoardResponse{"b", "Work", "o", std::nullopt}),
         R"({"board_id":"b","board_name":"Work","owner_identity_id":"o","owner_friendly_name":null})"},
    });
}

// Of the three positions, 0.1 + 0.2 needs all 17 digits, 0.30000000000000004, because 0.3 would
// read back as a different double, and NaN becomes null because JSON has no number for it. Missing
// parents and metadata are null whereas empty content is "", so absent and empty stay distinct.
TEST(RecordWrite, BlockRecords) {
    run({
        {write(BlockDto{"i", "n", std::nullopt, 1, "text", "YQ==", std::nullopt, false, "c", "u"}),
         R"({"id":"i","note_id":"n","parent_block_id":null,"position":1.0,"block_type":"text","content":"YQ==","metadata":null,"collapsed":false,"created_at":"c","updated_at":"u"})"},
        {write(BlockDto{"i", "n", "p", 0.1 + 0.2, "todo", "", "bQ==", true, "c", "u"}),
         R"({"id":"i","note_id":"n","parent_block_id":"p","position":0.30000000000000004,"block_type":"todo","content":"","metadata":"bQ==","collapsed":true,"created_at":"c","updated_at":"u"})"},
        {write(BlockDto{"i", "n", std::nullopt, std::numeric_limits<double>::quiet_NaN(), "t", "",
                        std::nullopt, false, "c", "u"}),
         R"({"id":"i","note_id":"n","parent_block_id":null,"position":null,"block_type":"t","content":"","metadata":null,"collapsed":false,"created_at":"c","updated_at":"u"})"},
        {write(VersionDto{"v", "b", "text", "YQ==", std::nullopt, "c"}),
         R"({"id":"v","block_id":"b","block_type":"text","content_b64":"YQ==","metadata_b64":null,"created_at":"c"})"},
        {write(BlockCommentDto{"i", "b", "a", "YQ==", "c", "u"}),
         R"({"id":"i","block_id":"b","author_id":"a","content_b64":"YQ==","created_at":"c","updated_at":"u"})"},
        {write(BlockPermissionDto{"i", "delete", "c"}),
         R"({"identity_id":"i","permission":"delete","created_at":"c"})"},
        {write(BacklinkDto{"s", "n", "block_ref"}),
         R"({"source_block_id":"s","source_note_id":"n","link_kind":"block_ref"})"},
    });
}

// The score has to be formatted as a float: 0.1f widened to double first would print as
// 0.10000000149011612 instead of 0.1. A whole score keeps its fraction as 1.0, while the counts
// indexed and total are written as bare integers.
TEST(RecordWrite, TagAndSuggestionRecords) {
    run({
        {write(TagDto{"work", std::nullopt}), R"({"name":"work","color":null})"},
        {write(TagDto{"work", "red"}), R"({"name":"work","color":"red"})"},
        {write(StatusResponse{true, 3, 9}), R"({"enabled":true,"indexed":3,"total":9})"},
        {write(SuggestionHit{"b", "n", 0.1f, "YQ=="}),
         R"({"block_id":"b","source_note_id":"n","score":0.1,"snippet_b64":"YQ=="})"},
        {write(SuggestionHit{"b", "n", 1.0f, ""}),
         R"({"block_id":"b","source_note_id":"n","score":1.0,"snippet_b64":""})"},
        {write(SuggestionHit{"b", "n", std::numeric_limits<float>::infinity(), ""}),
         R"({"block_id":"b","source_note_id":"n","score":null,"snippet_b64":""})"},
    });
}

// The link code is a string, so 0042 keeps the leading zeros that a JSON number can't have. An
// empty label is written as "" and not dropped; public_key_x25519 and jwt vanish when unset, while
// revoked_at stays as null.
TEST(RecordWrite, IdentityAndLinkRecords) {
    run({
        {write(IdentityResponse{"i", "Ann", std::nullopt}), R"({"id":"i","friendly_name":"Ann"})"},
        {write(IdentityResponse{"i", "Ann", "ab"}),
         R"({"id":"i","friendly_name":"Ann","public_key_x25519":"ab"})"},
        {write(PrivkeyResponse{"00"}), R"({"private_key_x25519":"00"})"},
        {write(DeviceResponse{"d", "Phone", "e", "t"}),
         R"({"id":"d","name":"Phone","pub_key_ed25519":"e","last_seen":"t"})"},
        {write(InviteResponse{"t", "", "c", std::nullopt}),
         R"({"token":"t","label":"","created_at":"c","revoked_at":null})"},
        {write(InviteResponse{"t", "l", "c", "r"}),
         R"({"token":"t","label":"l","created_at":"c","revoked_at":"r"})"},
        {write(RegisterResponse{"j", "i", "d"}),
         R"({"jwt":"j","identity_id":"i","device_id":"d"})"},
        {write(RegisterDeviceResponse{"j"}), R"({"token":"j"})"},
        {write(InitLinkResponse{"t", "0042", "e"}),
         R"({"token":"t","code":"0042","expires_at":"e"})"},
        {write(LinkInfoResponse{"t", "0042", "expired", "e"}),
         R"({"token":"t","code":"0042","status":"expired","expires_at":"e"})"},
        {write(LinkStatusResponse{"pending", std::nullopt}), R"({"status":"pending"})"},
        {write(LinkStatusResponse{"confirmed", "j"}), R"({"status":"confirmed","jwt":"j"})"},
    });
}
