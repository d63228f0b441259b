// Reading the sharing, block, tag, identity and link request records and the vector-search
// tool's output: the forms that read and the refusals that matter.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/records/blocks.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/records/link.hpp"
#include "kuv/api/records/sharing.hpp"
#include "kuv/api/records/tags.hpp"
#include "record_dump.hpp"

using namespace kuv::api;
using namespace kuv::api::testing;

namespace {

// The vector-search tool's output must hold one value and nothing but whitespace after it.
template <class T>
std::string read_tool_output(std::string_view text) {
    // Parsing goes through `read_document` directly, not through the body reader used by the other
    // tests here, so refusals arrive without a `data:` or `syntax:` category in front. Whitespace
    // after the value is accepted, as in `[]` followed by a newline, while `[] x` is refused at
    // column 4, where the `x` stands.
    auto r = kuv::json::read_document<T>(text);
    // The prefix keeps a refusal distinct from a dumped value, since the dumps expected in this
    // file start with `{` or `[`. What follows it is the error text, including path and column
    // where there are any.
    if (!r) return "refused: " + r.error().text();
    // Comparing the dump and not the object lets one table hold accepted and refused inputs side
    // by side, whatever type each row reads.
    return dump(*r);
}

}  // namespace

// Object and array forms treat optional fields differently. An object may leave `permission` out
// or set it to null, and both dump as `none`. An array must have a slot for each field, optional
// ones included, so `["bob",null,null]` reads while `["bob"]` is refused with length 1 against 3
// elements. An array that is too long fails another way: for the one-field board record,
// `["a","b"]` is a syntax error at column 6, the first character of the surplus element.
TEST(RecordRead, SharingBodies) {
    // Each row holds a reader instantiated for one record type, the input text and the exact
    // string expected back. Columns count from 1 and mark how far the reader had got. A wrong
    // scalar is reported at its last character, so `5` in `{"target":5}` gives column 11. A
    // missing field is reported at the closing brace. A duplicate is reported at the end of the
    // repeated key, before its value is read: the second `permission` ends at column 47. Unknown
    // keys are skipped even when nested or repeated, as the two `x` keys show.
    run({
        {read_body_text<ShareBody>, R"({"target":"bob"})",
         R"({target="bob",encrypted_dek_for_recipient=none,permission=none})"},
        {read_body_text<ShareBody>, R"({"target":"bob","permission":null})",
         R"({target="bob",encrypted_dek_for_recipient=none,permission=none})"},
        {read_body_text<ShareBody>, R"(["bob",null,null])",
         R"({target="bob",encrypted_dek_for_recipient=none,permission=none})"},
        {read_body_text<ShareBody>, R"(["bob"])",
         "data: invalid length 1, expected struct ShareBody with 3 elements at line 1 column 7"},
        {read_body_text<ShareBody>, R"({"target":"a","permission":"write","permission":"read"})",
         "data: duplicate field `permission` at line 1 column 47"},
        {read_body_text<ShareBody>, R"({"permission":"read"})",
         "data: missing field `target` at line 1 column 21"},
        {read_body_text<ShareBoardBody>, "{}", "data: missing field `target` at line 1 column 2"},
        {read_body_text<ShareBoardBody>, R"({"target":5})",
         "data: target: invalid type: integer `5`, expected a string at line 1 column 11"},
        {read_body_text<ShareBoardBody>, R"({"target":null})",
         "data: target: invalid type: null, expected a string at line 1 column 14"},
        {read_body_text<ShareBoardBody>, R"({"target":"a","x":{"y":[[1],[{"z":null}]]},"x":1})",
         R"({target="a"})"},
        {read_body_text<ShareBoardBody>, R"(["a","b"])",
         "syntax: trailing characters at line 1 column 6"},
        {read_body_text<ShareBoardBody>, "[]",
         "data: invalid length 0, expected struct ShareBoardBody with 1 element at line 1 column "
         "2"},
        {read_body_text<ShareBoardBody>, R"("bob")",
         "data: invalid type: string \"bob\", expected struct ShareBoardBody at line 1 column 5"},
        {read_body_text<PutDekBody>, R"({"encrypted_dek":"00ff","recipient":"x"})",
         R"({encrypted_dek="00ff"})"},
        {read_body_text<PutDekBody>, "{}",
         "data: missing field `encrypted_dek` at line 1 column 2"},
        {read_body_text<PutBekBody>, R"({"encrypted_bek":"ab","encrypted_bek":"ab"})",
         "data: duplicate field `encrypted_bek` at line 1 column 37"},
    });
}

// Values are read in input order, and the first bad one ends the read before lengths or missing
// fields are checked. `["a"]` is far too short for a block, yet the refusal concerns the UUID at
// `[0]`, not the length. When several required fields are absent, the one that comes first in the
// record is named, so `{}` reports `block_type` and not `content_b64`. An empty `parent_id` is a
// failed UUID, not an absent one; only null or leaving the key out gives `none`.
TEST(RecordRead, BlockBodies) {
    // Error paths name the way to the value: a field name in the object form, an index in the
    // array form, and both when nested. In the `links[1]` row the second link lacks `link_kind`,
    // and column 104 is the closing brace of that inner object, not the end of the body. Elements
    // of one list may mix the two forms. `position` is a double, so an integer `2` is accepted and
    // dumps as `2.0`, but the string `"1"` is not converted. UUIDs given in upper case dump in
    // lower case.
    run({
        {read_body_text<CreateBlockBody>, "{}",
         "data: missing field `block_type` at line 1 column 2"},
        {read_body_text<CreateBlockBody>,
         R"({"position":2,"block_type":"todo","content_b64":"","parent_id":null})",
         R"({parent_id=none,position=2.0,block_type="todo",content_b64="",metadata_b64=none})"},
        {read_body_text<CreateBlockBody>,
         R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",1.5e0,"text","YQ==","bQ=="])",
         R"({parent_id=67e55044-10b1-426f-9247-bb680e5fe0c8,position=1.5,block_type="text",content_b64="YQ==",metadata_b64="bQ=="})"},
        {read_body_text<CreateBlockBody>,
         R"({"parent_id":"","block_type":"text","content_b64":""})",
         "data: parent_id: UUID parsing failed: invalid length: expected length 32 for simple "
         "format, found 0 at line 1 column 15"},
        {read_body_text<CreateBlockBody>,
         R"({"position":"1","block_type":"text","content_b64":""})",
         "data: position: invalid type: string \"1\", expected f64 at line 1 column 15"},
        {read_body_text<CreateBlockBody>, R"(["a"])",
         "data: [0]: UUID parsing failed: invalid length: expected length 32 for simple format, "
         "found 1 at line 1 column 4"},

        {read_body_text<PatchBlockBody>, "{}",
         "{block_type=none,content_b64=none,metadata_b64=none,collapsed=none}"},
        {read_body_text<PatchBlockBody>, R"({"collapsed":null})",
         "{block_type=none,content_b64=none,metadata_b64=none,collapsed=none}"},
        {read_body_text<PatchBlockBody>, R"({"collapsed":"true"})",
         "data: collapsed: invalid type: string \"true\", expected a boolean at line 1 column 19"},
        {read_body_text<PatchBlockBody>, R"({"collapsed":true,"content_b64":"YQ=="})",
         R"({block_type=none,content_b64="YQ==",metadata_b64=none,collapsed=true})"},

        {read_body_text<MoveBlockBody>, R"({"new_position":0})",
         "{new_parent_id=none,new_position=0.0}"},
        {read_body_text<MoveBlockBody>, R"({"new_parent_id":null})",
         "data: missing field `new_position` at line 1 column 22"},

        {read_body_text<PutLinksBody>, R"({"links":[]})", "{links=[]}"},
        {read_body_text<PutLinksBody>, R"({"links":null})",
         "data: links: invalid type: null, expected a sequence at line 1 column 13"},
        {read_body_text<PutLinksBody>,
         R"({"links":[["note","Some title","page_ref_unresolved"],{"target_kind":"tag","target_id":"t","link_kind":"tag"}],"more":1})",
         R"({links=[{target_kind="note",target_id="Some title",link_kind="page_ref_unresolved"},{target_kind="tag",target_id="t",link_kind="tag"}]})"},
        {read_body_text<PutLinksBody>,
         R"({"links":[{"target_kind":"tag","target_id":"t","link_kind":"tag"},{"target_kind":"note","target_id":"x"}]})",
         "data: links[1]: missing field `link_kind` at line 1 column 104"},
        {read_body_text<PutLinksBody>, R"({"links":[["note","x"]]})",
         "data: links[0]: invalid length 2, expected struct LinkInput with 3 elements at line 1 "
         "column 22"},

        {read_body_text<CreateCommentBody>, "[]",
         "data: invalid length 0, expected struct CreateCommentBody with 1 element at line 1 "
         "column 2"},
        {read_body_text<SetBlockPermissionBody>, "{}",
         "data: missing field `identity_id` at line 1 column 2"},
        {read_body_text<SetBlockPermissionBody>,
         R"({"identity_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","permission":"owner"})",
         R"({identity_id=67e55044-10b1-426f-9247-bb680e5fe0c8,permission="owner"})"},
    });
}

// An empty object is enough for a record whose only field is optional, but not for one with a
// required field. Booleans are strict: `1` is refused and not taken as true. An empty `plaintext`
// is a present value and satisfies the required field.
TEST(RecordRead, TagAndEmbeddingBodies) {
    run({
        {read_body_text<PutTagBody>, "{}", "{color=none}"},
        {read_body_text<EnableBody>, "{}", "data: missing field `enabled` at line 1 column 2"},
        {read_body_text<EnableBody>, R"({"enabled":1})",
         "data: enabled: invalid type: integer `1`, expected a boolean at line 1 column 12"},
        {read_body_text<EnableBody>, R"({"enabled":false})", "{enabled=false}"},
        {read_body_text<UpsertBody>, "{}", "data: missing field `block_id` at line 1 column 2"},
        {read_body_text<UpsertBody>,
         R"({"block_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","plaintext":""})",
         R"({block_id=67e55044-10b1-426f-9247-bb680e5fe0c8,plaintext=""})"},
    });
}

// Query values arrive as text, so numbers are parsed from the decoded string. `%2B7` decodes to
// `+7` and reads as 7, while a bare `+` decodes to a space, as in `a+b`. `top_k` is an unsigned
// 64-bit count: 18446744073709551615 is the largest value that fits and one more is refused as too
// large. A minus sign or a decimal point counts as an invalid digit.
TEST(RecordRead, RelatedQuery) {
    // A key with nothing after the equals sign is present, not absent. For `tag` that gives an
    // empty string, but for `top_k` and `note_id` it is a parse failure, because an empty string
    // is neither a number nor a UUID. Repeating a known key is refused even when both values
    // agree. Query errors carry no line or column.
    run({
        {read_query_text<RelatedQuery>, "", "{note_id=none,tag=none,top_k=none}"},
        {read_query_text<RelatedQuery>, "top_k=%2B7&tag=&other=1",
         R"({note_id=none,tag="",top_k=7})"},
        {read_query_text<RelatedQuery>, "top_k=18446744073709551615",
         "{note_id=none,tag=none,top_k=18446744073709551615}"},
        {read_query_text<RelatedQuery>, "top_k=18446744073709551616",
         "query: number too large to fit in target type"},
        {read_query_text<RelatedQuery>, "top_k=-1", "query: invalid digit found in string"},
        {read_query_text<RelatedQuery>, "top_k=1.5", "query: invalid digit found in string"},
        {read_query_text<RelatedQuery>, "top_k=", "query: cannot parse integer from empty string"},
        {read_query_text<RelatedQuery>, "top_k=3&top_k=3", "query: duplicate field `top_k`"},
        {read_query_text<RelatedQuery>, "note_id=",
         "query: UUID parsing failed: invalid length: expected length 32 for simple format, found "
         "0"},
        {read_query_text<RelatedQuery>, "note_id=67e55044-10b1-426f-9247-bb680e5fe0c8&tag=a+b",
         R"({note_id=67e55044-10b1-426f-9247-bb680e5fe0c8,tag="a b",top_k=none})"},
    });
}

// `score` is a 32-bit float. 1e39 lies beyond the largest finite value of about 3.4e38 and reads
// as infinity instead of being refused, so code that ranks hits can meet `inf`. An integer score
// is accepted, but a quoted one is not.
TEST(RecordRead, VectorToolOutput) {
    // Hits may come as objects or as arrays in field order, mixed within one list, and extra
    // object keys are ignored. An object where the list belongs is refused at column 0, since the
    // mismatch is found before the opening brace is consumed. A bad field inside a hit is reported
    // with its index and name, as in `[0].score`.
    run({
        {read_tool_output<std::vector<Hit>>, "[]\n", "[]"},
        {read_tool_output<std::vector<Hit>>,
         R"([{"embedding_id":"e1","score":1,"extra":true},["e2",0.25]])",
         R"([{embedding_id="e1",score=1.0},{embedding_id="e2",score=0.25}])"},
        {read_tool_output<std::vector<Hit>>, R"([{"embedding_id":"e1","score":1e39}])",
         R"([{embedding_id="e1",score=inf}])"},
        {read_tool_output<std::vector<Hit>>, R"([{"embedding_id":"e1","score":"1"}])",
         "refused: [0].score: invalid type: string \"1\", expected f32 at line 1 column 33"},
        {read_tool_output<std::vector<Hit>>, "[] x",
         "refused: trailing characters at line 1 column 4"},
        {read_tool_output<std::vector<Hit>>, R"({"embedding_id":"e1","score":1})",
         "refused: invalid type: map, expected a sequence at line 1 column 0"},
        {read_tool_output<R>, R"(["e9"])", R"({embedding_id="e9"})"},
        {read_tool_output<R>, "{}", "refused: missing field `embedding_id` at line 1 column 2"},
    });
}

// A null counts as an occurrence of its key, so `invite_token` given first as null and then as a
// string is a duplicate, reported at column 35 where the second key ends. Null stands for absence
// only in optional fields; a null `token` is a type error. An empty string remains a value:
// `device_name` dumps as `""` when sent empty and as `none` when null or left out, and an empty
// `avatar` satisfies its required field.
TEST(RecordRead, IdentityAndLinkBodies) {
    // The device rows show both shapes of incomplete input. The object lacks `identity_id` and
    // `name`, and only the earlier of the two is named. The array of four has no slot for the
    // fifth field and is refused by length at its closing bracket, column 17. In the last row the
    // object given for `device_name` is reported at column 27, the colon before it, because the
    // type mismatch is seen before the brace is consumed.
    run({
        {read_body_text<UpdateNameBody>, R"({"friendly_name":"Ann","x":[{"a":1},{"b":[]}]})",
         R"({friendly_name="Ann"})"},
        {read_body_text<UpdateNameBody>, "{}",
         "data: missing field `friendly_name` at line 1 column 2"},
        {read_body_text<RegisterPubkeyBody>, "{}",
         "data: missing field `public_key_x25519` at line 1 column 2"},
        {read_body_text<RenameBody>, R"({"name":true})",
         "data: name: invalid type: boolean `true`, expected a string at line 1 column 12"},
        {read_body_text<CreateInviteBody>, R"({"label":null})", "{label=none}"},
        {read_body_text<CreateInviteBody>, "[null]", "{label=none}"},
        {read_body_text<CreateInviteBody>, "[]",
         "data: invalid length 0, expected struct CreateInviteBody with 1 element at line 1 column "
         "2"},
        {read_body_text<RegisterBody>, "{}", "{invite_token=none}"},
        {read_body_text<RegisterBody>, R"({"invite_token":null,"invite_token":"t"})",
         "data: duplicate field `invite_token` at line 1 column 35"},
        {read_body_text<RegisterDeviceBody>,
         R"({"device_id":"d","pub_key_x25519":"x","pub_key_ed25519":"e"})",
         "data: missing field `identity_id` at line 1 column 60"},
        {read_body_text<RegisterDeviceBody>, R"(["d","i","x","e","n"])",
         R"({device_id="d",identity_id="i",pub_key_x25519="x",pub_key_ed25519="e",name="n"})"},
        {read_body_text<RegisterDeviceBody>, R"(["d","i","x","e"])",
         "data: invalid length 4, expected struct RegisterDeviceBody with 5 elements at line 1 "
         "column 17"},
        {read_body_text<RegisterIdentityBody>, R"({"uuid":"u","pseudo":"p"})",
         "data: missing field `avatar` at line 1 column 25"},
        {read_body_text<RegisterIdentityBody>, R"({"uuid":"u","pseudo":"p","avatar":""})",
         R"({uuid="u",pseudo="p",avatar=""})"},

        {read_body_text<ConfirmLinkBody>, R"({"token":"t"})", R"({token="t",device_name=none})"},
        {read_body_text<ConfirmLinkBody>, R"({"token":"t","device_name":""})",
         R"({token="t",device_name=""})"},
        {read_body_text<ConfirmLinkBody>, R"(["t",null])", R"({token="t",device_name=none})"},
        {read_body_text<ConfirmLinkBody>, R"(["t"])",
         "data: invalid length 1, expected struct ConfirmLinkBody with 2 elements at line 1 column "
         "5"},
        {read_body_text<ConfirmLinkBody>, R"({"token":null})",
         "data: token: invalid type: null, expected a string at line 1 column 13"},
        {read_body_text<ConfirmLinkBody>, R"({"token":"t","device_name":{}})",
         "data: device_name: invalid type: map, expected a string at line 1 column 27"},
    });
}
