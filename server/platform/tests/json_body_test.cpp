// Request bodies read into records: whole-record rules, field kinds, paths and positions.
#include <gtest/gtest.h>

#include "json_test_records.hpp"

namespace kuv::json::test {
namespace {

constexpr ErrorCategory Syntax = ErrorCategory::Syntax;
constexpr ErrorCategory Data = ErrorCategory::Data;

// One body that must be refused. `text` is the whole report, with the path to the value in front
// and the position at the end; `category` is compared apart from it because the wording does not
// carry it.
struct Failure {
    std::string body;
    ErrorCategory category;
    std::string text;
};

// Reads each body as a `T` and compares the error. Failures here are non-fatal, so one wrong row
// does not hide the rows after it.
template <class T>
void expect_failures(const std::vector<Failure>& cases) {
    for (const Failure& c : cases) {
        auto result = read_body<T>(c.body);
        if (result) {
            // A body that reads has no error to compare, so the row ends before `error()` is used.
            ADD_FAILURE() << "read: " << c.body;
            continue;
        }
        EXPECT_EQ(result.error().text(), c.text) << c.body;
        EXPECT_EQ(result.error().category, c.category) << c.body;
    }
}

TEST(JsonBody, RecordAsAWhole) {
    // With one field, the array form must close after one element, so the second string in
    // `["a","b"]` is trailing characters at column 6. A scalar of the wrong type is read to its
    // end first: `-1.5` is reported at column 4. White space after a repeated key counts too: with
    // a space before the colon the duplicate is at column 24, not at 23 where the key's quote
    // closes.
    expect_failures<ShareBoardBody>({
        {"{}", Data, "missing field `target` at line 1 column 2"},
        {"{ \"other\": 1 }", Data, "missing field `target` at line 1 column 14"},
        {R"({"target":"a","target":"b"})", Data, "duplicate field `target` at line 1 column 22"},
        {R"({"target":"a", "target" : "b"})", Data, "duplicate field `target` at line 1 column 24"},
        {"[]", Data,
         "invalid length 0, expected struct ShareBoardBody with 1 element at line 1 column 2"},
        {R"(["a","b"])", Syntax, "trailing characters at line 1 column 6"},
        {R"(["a",])", Syntax, "trailing comma at line 1 column 6"},
        {R"(["a" "b"])", Syntax, "trailing characters at line 1 column 6"},
        {R"("abc")", Data,
         R"(invalid type: string "abc", expected struct ShareBoardBody at line 1 column 5)"},
        {R"("a\"b\n\u0001")", Data,
         R"(invalid type: string "a\"b\n\u{1}", expected struct ShareBoardBody at line 1 column 14)"},
        {"5", Data, "invalid type: integer `5`, expected struct ShareBoardBody at line 1 column 1"},
        {"-1.5", Data,
         "invalid type: floating point `-1.5`, expected struct ShareBoardBody at line 1 column 4"},
        {"null", Data, "invalid type: null, expected struct ShareBoardBody at line 1 column 4"},
        {"true", Data,
         "invalid type: boolean `true`, expected struct ShareBoardBody at line 1 column 4"},
        {"", Syntax, "EOF while parsing a value at line 1 column 0"},
        {"  ", Syntax, "EOF while parsing a value at line 1 column 2"},
        {"x", Syntax, "expected value at line 1 column 1"},
        {"{", Syntax, "EOF while parsing an object at line 1 column 1"},
        {"[", Syntax, "EOF while parsing a list at line 1 column 1"},
    });
    // An optional field may be left out of an object but not of an array, so `["a"]` is too short.
    // A null still counts as an occurrence, which makes the second `permission` a duplicate. `["a"
    // null]` asks for a comma or a bracket because two fields are still due, where the one-field
    // record above reports trailing characters.
    expect_failures<ShareBody>({
        {R"(["a"])", Data,
         "invalid length 1, expected struct ShareBody with 3 elements at line 1 column 5"},
        {R"({"encrypted_dek_for_recipient":"x"})", Data,
         "missing field `target` at line 1 column 35"},
        {R"({"permission":null,"permission":"read","target":"a"})", Data,
         "duplicate field `permission` at line 1 column 31"},
        {R"(["a",5,null])", Data,
         "[1]: invalid type: integer `5`, expected a string at line 1 column 6"},
        {R"(["a",null,null,null])", Syntax, "trailing characters at line 1 column 16"},
        {R"(["a",null,null,])", Syntax, "trailing comma at line 1 column 16"},
        {R"(["a" null])", Syntax, "expected `,` or `]` at line 1 column 6"},
        {R"(["a",null)", Syntax, "EOF while parsing a list at line 1 column 9"},
        {R"(["a",)", Syntax, "EOF while parsing a value at line 1 column 5"},
    });
}

TEST(JsonBody, ReadsObjectAndArrayForms) {
    // `x` comes twice without being a duplicate, since that rule covers the record's own fields.
    // Its nested values are passed over, and the known field between them must still be found and
    // its escapes decoded to UTF-8.
    auto nested = read_body<ShareBoardBody>(
        R"({"x":{"y":[[1,{"z":[]}],"\u00e9",-0.5e-3,true,null]},"target":"t\u00e9\n","x":{}})");
    ASSERT_TRUE(nested) << nested.error().text();
    EXPECT_EQ(nested->target, "t\xC3\xA9\n");

    auto escaped_key = read_body<ShareBoardBody>(R"({"tar\u0067et":"a"} trailing bytes)");
    ASSERT_TRUE(escaped_key);
    EXPECT_EQ(escaped_key->target, "a");

    // Passed-over numbers need only be well-formed.
    EXPECT_TRUE(read_body<ShareBoardBody>(R"({"target":"a","x":1e400})"));

    // Left out, null, and null by position give the same empty optionals; the last body adds white
    // space around each token.
    for (const char* body : {R"({"target":"a"})", R"({"target":"a","permission":null})",
                             R"(["a",null,null])", " [ \"a\" , null , null ] "}) {
        auto share = read_body<ShareBody>(body);
        ASSERT_TRUE(share) << body << ": " << share.error().text();
        EXPECT_EQ(share->target, "a");
        EXPECT_FALSE(share->permission) << body;
        EXPECT_FALSE(share->encrypted_dek_for_recipient) << body;
    }
    auto full = read_body<ShareBody>(R"(["a","00ff","write"])");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->encrypted_dek_for_recipient, "00ff");
    EXPECT_EQ(full->permission, "write");

    // Every field is optional here, so an empty object is enough, while the array form spells out
    // its three nulls.
    for (const char* body : {"{}", "[null,null,null]"}) {
        auto patch = read_body<PatchNoteBody>(body);
        ASSERT_TRUE(patch) << body;
        EXPECT_FALSE(patch->position || patch->color || patch->snippet) << body;
    }
}

TEST(JsonBody, PassesOverDeeplyNestedUnknownValues) {
    // A reader that called itself once per level would need 200,000 stack frames here. The read
    // must get through the nesting and still reach the field after it.
    std::string deep =
        "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"target\":\"a\"}";
    auto result = read_body<ShareBoardBody>(deep);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->target, "a");
}

TEST(JsonBody, FieldKinds) {
    // Both integers sit at the bottom of their ranges, whose magnitudes do not fit the same signed
    // types as positive numbers. `position` takes a number written without a point though it is a
    // double, and `parent_id` takes null.
    auto body = read_body<KindsBody>(R"({"count":-2147483648,"size":-9223372036854775808,)"
                                     R"("position":2,"enabled":false,"board_id":")" +
                                     kId + R"(","parent_id":null})");
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(body->count, -2147483648);
    EXPECT_EQ(body->size, INT64_MIN);
    EXPECT_EQ(body->position, 2.0);
    EXPECT_FALSE(body->parent_id);

    // A whole number outside the field's range is an invalid value; one written with a point or
    // exponent is an invalid type, even `1e2`, which equals 100. 9223372036854775808 (2^63) is
    // still held as an integer, but 18446744073709551616 (2^64) is past the unsigned range too and
    // turns into floating point, so its report changes to invalid type. A bracket is refused
    // before it is read: `[true]` is reported at column 11, the colon. With `count` and `board_id`
    // both absent, `count` alone is named.
    expect_failures<KindsBody>({
        {R"({"count":2147483648})", Data,
         "count: invalid value: integer `2147483648`, expected i32 at line 1 column 19"},
        {R"({"count":-2147483649})", Data,
         "count: invalid value: integer `-2147483649`, expected i32 at line 1 column 20"},
        {R"({"count":1.0})", Data,
         "count: invalid type: floating point `1.0`, expected i32 at line 1 column 12"},
        {R"({"count":1e2})", Data,
         "count: invalid type: floating point `100.0`, expected i32 at line 1 column 12"},
        {R"({"count":"1"})", Data,
         R"(count: invalid type: string "1", expected i32 at line 1 column 12)"},
        {R"({"size":9223372036854775808})", Data,
         "size: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
        {R"({"size":18446744073709551616})", Data,
         "size: invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 "
         "column 28"},
        {R"({"position":"x"})", Data,
         R"(position: invalid type: string "x", expected f64 at line 1 column 15)"},
        {R"({"enabled":"true"})", Data,
         R"(enabled: invalid type: string "true", expected a boolean at line 1 column 17)"},
        {R"({"enabled":1})", Data,
         "enabled: invalid type: integer `1`, expected a boolean at line 1 column 12"},
        {R"({"enabled":[true]})", Data,
         "enabled: invalid type: sequence, expected a boolean at line 1 column 11"},
        {R"({"board_id":5})", Data,
         "board_id: invalid type: integer `5`, expected a formatted UUID string at line 1 column "
         "13"},
        {R"({"board_id":""})", Data,
         "board_id: UUID parsing failed: invalid length: expected length 32 for simple format, "
         "found 0 at line 1 column 14"},
        {R"({"board_id":"g"})", Data,
         "board_id: UUID parsing failed: invalid character: found `g` at 1 at line 1 column 15"},
        {R"({"board_id":"67e55044-10b1-426f-9247-bb680e5fe0c"})", Data,
         "board_id: UUID parsing failed: invalid group length in group 4: expected 12, found 11 "
         "at line 1 column 49"},
        {R"({"board_id":"67e55044-10b1-426f-9247"})", Data,
         "board_id: UUID parsing failed: invalid group count: expected 5, found 4 at line 1 column "
         "37"},
        {R"({"parent_id":"67e55044-10b1-426f-9247-bb680e5fe0c8x"})", Data,
         "parent_id: UUID parsing failed: invalid character: found `x` at 37 at line 1 column 52"},
        {R"({"enabled":true})", Data, "missing field `count` at line 1 column 16"},
        {R"({"count":1,"size":1,"position":1,"enabled":true})", Data,
         "missing field `board_id` at line 1 column 48"},
    });
}

TEST(JsonBody, UuidFormsReadAlike) {
    const std::string upper = "67E55044-10B1-426F-9247-BB680E5FE0C8";
    // Letter case, hyphens, braces and the URN prefix are differences of spelling; each text must
    // give the same value, which prints as `kId`.
    for (const std::string& text : {kId, upper, std::string("67e5504410b1426f9247bb680e5fe0c8"),
                                    "{" + kId + "}", "urn:uuid:" + upper}) {
        auto item = read_body<ReorderItem>(R"({"note_id":")" + text + R"(","position":1})");
        ASSERT_TRUE(item) << text << ": " << item.error().text();
        EXPECT_EQ(item->note_id.to_string(), kId) << text;
    }
}

TEST(JsonBody, UuidFailureReasonsInOrder) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // Characters are judged first, then the total length of bare text without hyphens, or else the
    // group count and then the group lengths. `{67e55044-10b1-426f-9247-bb680e5fe0cg1}` also has a
    // group of 13, yet the `g` is reported; `92470bb680e5fe0c8` is too long for a group, yet the
    // count of 4 is. Characters are numbered from 1 with braces and prefix included, groups from
    // 0. An unpaired brace or an upper-case prefix is not taken off, so its first character is the
    // fault.
    const std::vector<Case> cases = {
        {"", "invalid length: expected length 32 for simple format, found 0"},
        {"67e5504410b1426f9247bb680e5fe0c",
         "invalid length: expected length 32 for simple format, found 31"},
        {"67e5504410b1426f9247bb680e5fe0c8a",
         "invalid length: expected length 32 for simple format, found 33"},
        // Braces and the prefix come off at any length; the groups inside are then judged.
        {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
        {"{67e5504410b1426f9247bb680e5fe0c8abcd}", "invalid group count: expected 5, found 1"},
        {"{}", "invalid group count: expected 5, found 1"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c}",
         "invalid group length in group 4: expected 12, found 11"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8a}",
         "invalid group length in group 4: expected 12, found 13"},
        {"{67e55044-10b1-426f-9247}", "invalid group count: expected 5, found 4"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0cg1}", "invalid character: found `g` at 37"},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c",
         "invalid group length in group 4: expected 12, found 11"},
        {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
        {"urn:uuid:", "invalid group count: expected 5, found 1"},
        {"urn:uuid:6-7e55044-10b1-426f-9247-bb680e5fe0c8",
         "invalid group count: expected 5, found 6"},
        {"urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}", "invalid character: found `{` at 10"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `{` at 1"},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 45"},
        {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 1"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c\xC3\xA9",
         "invalid character: found `\xC3\xA9` at 36"},
        {"67e550441-0b1-426f-9247-bb680e5fe0c8",
         "invalid group length in group 0: expected 8, found 9"},
        {"67e55044-10b1-426f-92470bb680e5fe0c8", "invalid group count: expected 5, found 4"},
        {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8a",
         "invalid group length in group 4: expected 12, found 13"},
    };
    for (const Case& c : cases) {
        auto result = read_body<NotesQuery>(R"({"board_id":")" + c.text + R"("})");
        ASSERT_FALSE(result) << c.text;
        // `message` lacks the field path that `text()` puts in front. The position is cut off
        // because its column moves with the length of each text.
        std::string message = result.error().message;
        EXPECT_EQ(message.substr(0, message.find(" at line ")), "UUID parsing failed: " + c.reason)
            << c.text;
    }
}

TEST(JsonBody, UnsignedAndFloat32Kinds) {
    // UINT64_MAX does not fit a signed 64-bit integer, so `exp` checks the upper half of the
    // unsigned range. `iss` is not a field of the record and is passed over.
    auto claims = read_body<DeviceClaims>(
        R"({"sub":"d","identity_id":"i","exp":18446744073709551615,"iat":0,"iss":"x"})");
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->exp, UINT64_MAX);
    // -1 is a whole number outside the range, so an invalid value, while 1.5 is an invalid type.
    // With `sub` and `exp` both absent, `sub` is named.
    expect_failures<DeviceClaims>({
        {R"({"sub":"d","identity_id":"i","exp":-1,"iat":0})", Data,
         "exp: invalid value: integer `-1`, expected u64 at line 1 column 37"},
        {R"({"sub":"d","identity_id":"i","exp":1.5,"iat":0})", Data,
         "exp: invalid type: floating point `1.5`, expected u64 at line 1 column 38"},
        {R"({"identity_id":"i","iat":0})", Data, "missing field `sub` at line 1 column 27"},
        {R"(["d","i",1])", Data,
         "invalid length 3, expected struct DeviceClaims with 4 elements at line 1 column 11"},
    });

    // Elements of one list may mix the object and array forms. 1e39 is above the largest float,
    // about 3.4e38, and becomes infinity, where an integer too large for its field is refused.
    auto hits = read_body<std::vector<Hit>>(
        "[{\"embedding_id\":\"a\",\"score\":1,\"x\":[]},[\"b\",1e39]]\n");
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0].score, 1.0f);
    EXPECT_TRUE(std::isinf((*hits)[1].score));
    // An object in place of the list is refused before its brace is read, hence column 0.
    expect_failures<std::vector<Hit>>({
        {R"([{"embedding_id":"a","score":"x"}])", Data,
         R"([0].score: invalid type: string "x", expected f32 at line 1 column 32)"},
        {R"({})", Data, "invalid type: map, expected a sequence at line 1 column 0"},
    });
}

TEST(JsonBody, ListsOfRecordsNameTheElement) {
    auto items = read_body<std::vector<ReorderItem>>(R"([{"note_id":")" + kId +
                                                     R"(","position":1},[")" + kId + R"(",2]])");
    ASSERT_TRUE(items) << items.error().text();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[1].position, 2);
    auto empty = read_body<std::vector<ReorderItem>>(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // The path names the element, and the field too once the fault lies in a field's value:
    // `[0].note_id`. An absent field is reported on the element, at its closing brace; with
    // 36-character ids the second element's brace is at column 115. Faults come in reading order,
    // so `[{}` reports the field and not the unclosed list.
    expect_failures<std::vector<ReorderItem>>({
        {"[{}]", Data, "[0]: missing field `note_id` at line 1 column 3"},
        {R"([{"note_id":")" + kId + R"(","position":1},{"note_id":")" + kId + R"("}])", Data,
         "[1]: missing field `position` at line 1 column 115"},
        {R"({"note_id":"x"})", Data, "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([[")" + kId + R"("]])", Data,
         "[0]: invalid length 1, expected struct ReorderItem with 2 elements at line 1 column 41"},
        {R"([{"note_id":"x","position":1}])", Data,
         "[0].note_id: UUID parsing failed: invalid character: found `x` at 1 at line 1 column 15"},
        {"[1]", Data,
         "[0]: invalid type: integer `1`, expected struct ReorderItem at line 1 column 2"},
        {"[{}", Data, "[0]: missing field `note_id` at line 1 column 3"},
    });
    // Paths grow through nested records. A fourth string is a fault of the element, `links[0]`,
    // because that record ends after three; a comma after the element is a fault of the list,
    // `links`. This list is not optional, so null is refused.
    expect_failures<PutLinksBody>({
        {R"({"links":[{"target_kind":"note","target_id":"x"}]})", Data,
         "links[0]: missing field `link_kind` at line 1 column 48"},
        {R"({"links":null})", Data,
         "links: invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"links":[["a","b","c","d"]]})", Syntax,
         "links[0]: trailing characters at line 1 column 24"},
        {R"({"links":[["a","b","c"],]})", Syntax, "links: trailing comma at line 1 column 25"},
    });
    auto links = read_body<PutLinksBody>(R"({"links":[["note","x","page_ref"]],"extra":1})");
    ASSERT_TRUE(links);
    ASSERT_EQ(links->links.size(), 1u);
    EXPECT_EQ(links->links[0].link_kind, "page_ref");
}

}  // namespace
}  // namespace kuv::json::test
