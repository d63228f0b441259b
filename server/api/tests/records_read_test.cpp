// Reading every request and query record: the forms that read and the refusals that matter,
// with their exact texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/records/boards.hpp"
#include "kuv/api/records/notes.hpp"
#include "record_dump.hpp"

using namespace kuv::api;
using namespace kuv::api::testing;

namespace {

// The hyphenated lower-case form, which is also how UUIDs are dumped. The tables spell the same id
// out inside their literals, so changing this constant leaves those rows as they are.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

}  // namespace

// `size` is a signed 64-bit integer and `position` a signed 32-bit one. So 4294967296 is a valid
// size, while 2147483648, one past the largest 32-bit value, is refused as a position. The reader
// sets no lower bound of zero, and a size of -1 passes. A number written with a decimal point is
// refused for an integer field even when it is whole, as with `1.0`. UUIDs may be in upper case or
// wrapped in braces, and dump in the plain hyphenated form.
TEST(RecordRead, NoteBodies) {
    // A malformed value is reported before missing fields are looked for: the row with
    // `"size":1.0` also lacks `board_id` and `blob_key`, but only the size is named. The
    // six-element array is refused although the slot it lacks is the optional `snippet`; the
    // object form could simply leave that key out. Text that ends before the closing brace is a
    // `syntax` error, while well-formed JSON of the wrong shape is a `data` error. In the patch
    // rows null and absence both dump as `none`, so the record cannot tell them apart, yet a null
    // still counts towards duplicates.
    run({
        {read_body_text<CreateNoteBody>,
         R"({"note_type":"text","board_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","blob_key":"k","size":3})",
         R"({note_type="text",color=none,board_id=67e55044-10b1-426f-9247-bb680e5fe0c8,position=none,blob_key="k",size=3,snippet=none})"},
        {read_body_text<CreateNoteBody>,
         R"(["voice",null,"67E55044-10B1-426F-9247-BB680E5FE0C8",null,"k",-1,null])",
         R"({note_type="voice",color=none,board_id=67e55044-10b1-426f-9247-bb680e5fe0c8,position=none,blob_key="k",size=-1,snippet=none})"},
        {read_body_text<CreateNoteBody>,
         R"({"note_type":"image","color":"#fff","board_id":"{67e55044-10b1-426f-9247-bb680e5fe0c8}","position":2147483647,"blob_key":"b","size":4294967296,"snippet":"hi","extra":[{"a":[1,2]}]})",
         R"({note_type="image",color="#fff",board_id=67e55044-10b1-426f-9247-bb680e5fe0c8,position=2147483647,blob_key="b",size=4294967296,snippet="hi"})"},
        {read_body_text<CreateNoteBody>,
         R"(["text",null,"67e55044-10b1-426f-9247-bb680e5fe0c8",null,"k",1])",
         "data: invalid length 6, expected struct CreateNoteBody with 7 elements at line 1 column "
         "63"},
        {read_body_text<CreateNoteBody>, R"({"blob_key":"k","size":1})",
         "data: missing field `note_type` at line 1 column 25"},
        {read_body_text<CreateNoteBody>,
         R"({"note_type":"text","board_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","blob_key":"k"})",
         "data: missing field `size` at line 1 column 85"},
        {read_body_text<CreateNoteBody>,
         R"({"note_type":"text","board_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","blob_key":"k","size":1,"position":2147483648})",
         "data: position: invalid value: integer `2147483648`, expected i32 at line 1 column 115"},
        {read_body_text<CreateNoteBody>,
         R"({"note_type":"text","board_id":"67e55044-10b1-426f-9247-bb680e5fe0c"})",
         "data: board_id: UUID parsing failed: invalid group length in group 4: expected 12, found "
         "11 at line 1 column 68"},
        {read_body_text<CreateNoteBody>, R"({"note_type":"text","note_type":"text"})",
         "data: duplicate field `note_type` at line 1 column 31"},
        {read_body_text<CreateNoteBody>, R"({"note_type":5})",
         "data: note_type: invalid type: integer `5`, expected a string at line 1 column 14"},
        {read_body_text<CreateNoteBody>, R"({"note_type":"text","size":1.0})",
         "data: size: invalid type: floating point `1.0`, expected i64 at line 1 column 30"},
        {read_body_text<CreateNoteBody>, R"("text")",
         "data: invalid type: string \"text\", expected struct CreateNoteBody at line 1 column 6"},
        {read_body_text<CreateNoteBody>, R"({"note_type":"text")",
         "syntax: EOF while parsing an object at line 1 column 19"},

        {read_body_text<PatchNoteBody>, "{}", "{position=none,color=none,snippet=none}"},
        {read_body_text<PatchNoteBody>, R"({"position":-1,"color":null,"snippet":"s"})",
         R"({position=-1,color=none,snippet="s"})"},
        {read_body_text<PatchNoteBody>, R"({"color":null,"color":"red"})",
         "data: duplicate field `color` at line 1 column 21"},
        {read_body_text<PatchNoteBody>, R"({"snippet":5})",
         "data: snippet: invalid type: integer `5`, expected a string at line 1 column 12"},

        {read_body_text<PatchTitleBody>, "{}", "{title_b64=none}"},
        {read_body_text<PatchTitleBody>, R"({"title_b64":null})", "{title_b64=none}"},
        {read_body_text<PatchTitleBody>, R"(["aGk="])", R"({title_b64="aGk="})"},

        {read_body_text<PatchSchemaVersionBody>, "{}",
         "data: missing field `schema_version` at line 1 column 2"},
        {read_body_text<PatchSchemaVersionBody>, R"({"schema_version":1})", "{schema_version=1}"},
        {read_body_text<PatchSchemaVersionBody>, R"({"schema_version":-2147483649})",
         "data: schema_version: invalid value: integer `-2147483649`, expected i32 at line 1 "
         "column 29"},
        {read_body_text<PatchSchemaVersionBody>, "[]",
         "data: invalid length 0, expected struct PatchSchemaVersionBody with 1 element at line 1 "
         "column 2"},
    });
}

// Two further UUID spellings are accepted here: the `urn:uuid:` prefix and 32 digits without
// hyphens. Both dump in the hyphenated form. The refusals differ by cause: an empty string fails
// on length, `g` fails on its first character, counted from 1, and a JSON number fails on type
// before any UUID parsing. An optional UUID follows the same rules once its key is present, so an
// empty `note_id` is refused and not read as `none`.
TEST(RecordRead, PageAndJournalBodies) {
    // `date` is read as plain text, so `any text` passes and whoever uses the record must check
    // that it is a date. Null is still refused because the field is required. The two-element page
    // array fails although both required fields are filled, since the slots for `note_id` and
    // `blob_key` must be there even if they only hold null.
    run({
        {read_body_text<CreatePageBody>, "{}",
         "data: missing field `title_b64` at line 1 column 2"},
        {read_body_text<CreatePageBody>, R"({"title_b64":"dA==","plaintext_title_lc":"t"})",
         R"({title_b64="dA==",plaintext_title_lc="t",note_id=none,blob_key=none})"},
        {read_body_text<CreatePageBody>,
         R"(["dA==","t","urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8","b"])",
         R"({title_b64="dA==",plaintext_title_lc="t",note_id=67e55044-10b1-426f-9247-bb680e5fe0c8,blob_key="b"})"},
        {read_body_text<CreatePageBody>, R"({"title_b64":"","plaintext_title_lc":"","note_id":""})",
         "data: note_id: UUID parsing failed: invalid length: expected length 32 for simple "
         "format, found 0 at line 1 column 52"},
        {read_body_text<CreatePageBody>, R"(["dA==","t"])",
         "data: invalid length 2, expected struct CreatePageBody with 4 elements at line 1 column "
         "12"},

        {read_body_text<ReconcileTitleBody>, "{}",
         "data: missing field `title` at line 1 column 2"},
        {read_body_text<ReconcileTitleBody>,
         R"({"title":"t","note_id":"67e5504410b1426f9247bb680e5fe0c8"})",
         R"({title="t",note_id=67e55044-10b1-426f-9247-bb680e5fe0c8})"},
        {read_body_text<ReconcileTitleBody>, R"({"title":"t","note_id":"g"})",
         "data: note_id: UUID parsing failed: invalid character: found `g` at 1 at line 1 column "
         "26"},
        {read_body_text<ReconcileTitleBody>, R"({"title":"t","note_id":5})",
         "data: note_id: invalid type: integer `5`, expected a formatted UUID string at line 1 "
         "column 24"},

        {read_body_text<OpenJournalBody>, "{}", "data: missing field `date` at line 1 column 2"},
        {read_body_text<OpenJournalBody>, R"({"date":"any text"})", R"({date="any text"})"},
        {read_body_text<OpenJournalBody>, R"({"date":null})",
         "data: date: invalid type: null, expected a string at line 1 column 12"},
    });
}

// Unknown keys such as `page` are ignored, while a repeated known key is refused even with the
// same value. Percent escapes are decoded before the value is stored, so `%3A` becomes a colon and
// `%2B` a plus sign. The plus in a time offset has to be escaped, because a bare one would decode
// to a space.
TEST(RecordRead, NoteQueries) {
    // Expected dump for the JSON check after the table. The explicit `std::string` is needed
    // because a string literal and a `const char*` cannot be added; once the first operand is a
    // string, the rest append to it.
    const std::string ok = std::string("{board_id=") + kId + "}";
    // An absent `board_id` and an empty one fail differently: the first is a missing field, the
    // second a UUID of length 0. `since` is optional, so an empty query reads as `none`. These
    // messages start with `query:` and have no column, unlike those of the body reader.
    run({
        {read_query_text<NotesQuery>, "board_id=67e55044-10b1-426f-9247-bb680e5fe0c8&page=2",
         "{board_id=67e55044-10b1-426f-9247-bb680e5fe0c8}"},
        {read_query_text<NotesQuery>, "", "query: missing field `board_id`"},
        {read_query_text<NotesQuery>, "board_id=",
         "query: UUID parsing failed: invalid length: expected length 32 for simple format, found "
         "0"},
        {read_query_text<NotesQuery>,
         "board_id=67e55044-10b1-426f-9247-bb680e5fe0c8&board_id=67e55044-10b1-426f-9247-"
         "bb680e5fe0c8",
         "query: duplicate field `board_id`"},
        {read_query_text<ListJournalQuery>, "", "{since=none}"},
        {read_query_text<ListJournalQuery>, "since=2024-01-01T00%3A00%3A00%2B00%3A00",
         R"({since="2024-01-01T00:00:00+00:00"})"},
        {read_query_text<ListJournalQuery>, "since=a&since=a", "query: duplicate field `since`"},
    });
    // As MCP tool arguments the query record reads from JSON by the body rules.
    EXPECT_EQ(read_body_text<NotesQuery>(std::string("[\"") + kId + "\"]"), ok);
}

// An empty `name` satisfies the required field, so the reader does not reject nameless boards;
// null does not satisfy it. In the patch record both fields are optional and `{}` is a valid body
// that sets nothing. Positions have the signed 32-bit range in both records, with -1 accepted and
// 2147483648 refused.
TEST(RecordRead, BoardBodies) {
    // The reorder body is a bare list, not an object with a list inside, so sending a single item
    // without brackets is refused at column 0. An empty list is valid. Items may be objects or
    // two-element arrays in the same list. Errors inside an item start with its index: `[1]` for a
    // field missing from the second item, reported at that item's closing brace in column 115, and
    // `[0].position` for a bad value in the first.
    run({
        {read_body_text<CreateBoardBody>, R"({"name":""})", R"({name="",position=none})"},
        {read_body_text<CreateBoardBody>, "{}", "data: missing field `name` at line 1 column 2"},
        {read_body_text<CreateBoardBody>, R"({"name":null})",
         "data: name: invalid type: null, expected a string at line 1 column 12"},
        {read_body_text<CreateBoardBody>, R"({"name":"n","position":2147483648})",
         "data: position: invalid value: integer `2147483648`, expected i32 at line 1 column 33"},
        {read_body_text<CreateBoardBody>, R"(["n",-1])", R"({name="n",position=-1})"},

        {read_body_text<PatchBoardBody>, "{}", "{name=none,position=none}"},
        {read_body_text<PatchBoardBody>, R"({"position":3})", "{name=none,position=3}"},
        {read_body_text<PatchBoardBody>, R"({"position":2147483648})",
         "data: position: invalid value: integer `2147483648`, expected i32 at line 1 column 22"},

        {read_body_text<std::vector<ReorderItem>>, "[]", "[]"},
        {read_body_text<std::vector<ReorderItem>>,
         R"([{"note_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","position":1},["67e55044-10b1-426f-9247-bb680e5fe0c8",0]])",
         "[{note_id=67e55044-10b1-426f-9247-bb680e5fe0c8,position=1},{note_id=67e55044-10b1-426f-"
         "9247-bb680e5fe0c8,position=0}]"},
        {read_body_text<std::vector<ReorderItem>>,
         R"([{"note_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","position":1},{"note_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}])",
         "data: [1]: missing field `position` at line 1 column 115"},
        {read_body_text<std::vector<ReorderItem>>, R"([{"position":1}])",
         "data: [0]: missing field `note_id` at line 1 column 15"},
        {read_body_text<std::vector<ReorderItem>>, R"([["67e55044-10b1-426f-9247-bb680e5fe0c8"]])",
         "data: [0]: invalid length 1, expected struct ReorderItem with 2 elements at line 1 "
         "column 41"},
        {read_body_text<std::vector<ReorderItem>>,
         R"({"note_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","position":1})",
         "data: invalid type: map, expected a sequence at line 1 column 0"},
        {read_body_text<std::vector<ReorderItem>>,
         R"([{"note_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","position":1.5}])",
         "data: [0].position: invalid type: floating point `1.5`, expected i32 at line 1 column "
         "65"},
    });
}
