// Tool argument records: decoding order and messages, and the schemas the catalogue advertises.
#include <gtest/gtest.h>

#include "kuv/protocol/mcp.hpp"

using namespace kuv::protocol::mcp;
using nlohmann::json;

namespace {

// Spelled in the lowercase, hyphenated form that `to_string()` gives back, so it serves both as
// input and as the expected value. The uppercase and unhyphenated spellings in
// DecodesUuidFormsAndDefaults repeat its digits by hand and must change with it.
constexpr const char* kId = "6f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55";

// Folds both outcomes into one string so that a table row can expect either: the error text, or
// the marker "<decoded>". It takes raw text because member order, repeated names, `-0` and `5.0`
// must reach the reader exactly as typed.
template <class T>
std::string error_of(const char* args) {
    auto r = read_args<T>(args);
    return r ? std::string("<decoded>") : r.error();
}

// For cases where only the values matter. A `json` object holds each name once and dumps its names
// sorted, so order and repeats cannot be tested through here; those cases go through `error_of`.
template <class T>
auto decode(const json& args) {
    return read_args<T>(args.dump());
}

}  // namespace

TEST(McpArgs, DecodingMessages) {
    struct Case {
        std::string got;
        std::string want;
    };
    // Where a row takes `substr(0, 21)`, it pins just the 21 characters of "UUID parsing failed: "
    // and leaves the detail after them free.
    const Case cases[] = {
        {error_of<GetNoteArgs>("{}"), "missing field `id`"},
        {error_of<GetNoteArgs>(R"({"Id":"x"})"), "missing field `id`"},
        {error_of<GetNoteArgs>(R"({"id":5})"),
         "invalid type: integer `5`, expected a formatted UUID string"},
        {error_of<GetNoteArgs>(R"({"id":null})"),
         "invalid type: null, expected a formatted UUID string"},
        {error_of<GetNoteArgs>(R"({"id":true})"),
         "invalid type: boolean `true`, expected a formatted UUID string"},
        {error_of<GetNoteArgs>(R"({"id":[1]})"),
         "invalid type: sequence, expected a formatted UUID string"},
        {error_of<GetNoteArgs>(R"({"id":{}})"),
         "invalid type: map, expected a formatted UUID string"},
        {error_of<SearchArgs>(R"({"query":"q","limit":-1})"),
         "invalid value: integer `-1`, expected u64"},
        {error_of<SearchArgs>(R"({"query":"q","limit":5.0})"),
         "invalid type: floating point `5.0`, expected u64"},
        {error_of<SearchArgs>(R"({"query":"q","limit":"20"})"),
         "invalid type: string \"20\", expected u64"},
        {error_of<SearchArgs>(R"({"query":"a\"b\\c","limit":null})"),
         "invalid type: null, expected u64"},
        {error_of<SearchArgs>(R"({"query":1})"), "invalid type: integer `1`, expected a string"},
        {error_of<SearchArgs>(R"({"limit":3})"), "missing field `query`"},
        // Declaration order picks the missing member reported.
        {error_of<AppendBlockArgs>(
             std::string(R"({"note_id":")").append(kId).append("\"}").c_str()),
         "missing field `content_b64`"},
        // Ascending name order: bytes_b64 is looked at before the bad note_id.
        {error_of<UploadAudioArgs>(R"({"bytes_b64":5,"note_id":"nope"})"),
         "invalid type: integer `5`, expected a string"},
        {error_of<UploadAudioArgs>(R"({"note_id":"nope"})").substr(0, 21), "UUID parsing failed: "},
        {error_of<LinkInfoArgs>(R"({"code":"a\"b"})"), "<decoded>"},
    };
    // EXPECT rather than ASSERT, so one wrong message does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // The argument's value is a"b\c once its JSON escapes are read; the message must escape the
    // quote and the backslash again.
    auto quoted = read_args<SearchArgs>(R"({"query":"q","limit":"a\"b\\c"})");
    ASSERT_FALSE(quoted);
    EXPECT_EQ(quoted.error(), R"(invalid type: string "a\"b\\c", expected u64)");
}

TEST(McpArgs, DecodesUuidFormsAndDefaults) {
    // Hyphenated, uppercase, bare 32 digits, braced and URN spellings must all come out as the one
    // canonical text.
    const std::string forms[] = {kId, "6F1C2A1E-8B0E-4C5E-9A3F-2D7B9E1C4A55",
                                 "6f1c2a1e8b0e4c5e9a3f2d7b9e1c4a55", std::string("{") + kId + "}",
                                 std::string("urn:uuid:") + kId};
    for (const auto& f : forms) {
        auto r = decode<GetNoteArgs>({{"id", f}, {"extra", json::array({1, 2})}});
        // The streamed operands are evaluated only when the assertion fails, so `error()` is not
        // called on a decoded result.
        ASSERT_TRUE(r) << f << ": " << r.error();
        EXPECT_EQ(r->id.to_string(), kId);
    }
    // Surrounding space is not trimmed: one trailing blank makes the id invalid.
    EXPECT_FALSE(decode<GetNoteArgs>({{"id", std::string(kId) + " "}}));

    // An empty string counts as a present `query`; just the absent `limit` is filled in, with 20.
    auto search = decode<SearchArgs>({{"query", ""}});
    ASSERT_TRUE(search);
    EXPECT_EQ(search->limit, 20u);
    // An explicit 0 is kept and not taken for an absent limit.
    EXPECT_EQ(decode<SearchArgs>({{"query", "x"}, {"limit", 0}})->limit, 0u);

    auto q = decode<ListNotesArgs>(json::object());
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error(), "missing field `board_id`");
}

TEST(McpArgs, SchemasAreDraft07RootsWithSortedRequired) {
    // Compared as text, which is stable because `json` objects dump their names in sorted order;
    // "$schema" comes first since "$" sorts before letters.
    EXPECT_EQ(
        root_schema<GetNoteArgs>().dump(),
        R"({"$schema":"http://json-schema.org/draft-07/schema#","properties":{"id":)"
        R"({"description":"The UUID of the note to retrieve.","format":"uuid","type":"string"}},)"
        R"("required":["id"],"title":"GetNoteArgs","type":"object"})");
    // `required` is an array, so its order counts. It is sorted by name, unlike the missing-member
    // message, which names `content_b64` before `block_type`.
    EXPECT_EQ(root_schema<AppendBlockArgs>()["required"],
              json::parse(R"(["block_type","content_b64","note_id"])"));
    EXPECT_EQ(root_schema<AppendBlockArgs>()["properties"]["block_type"]["description"],
              "Block type, e.g. \"text\", \"heading\", \"code\".");
    auto search = root_schema<SearchArgs>();
    // `limit` has a default, so it must not be listed as required.
    EXPECT_EQ(search["required"], json::parse(R"(["query"])"));
    // Dumped before comparing because `json` equality holds 0 and 0.0 equal; the text also pins
    // the minimum as `0.0`.
    EXPECT_EQ(
        search["properties"]["limit"].dump(),
        R"({"default":20,"description":"Maximum number of results to return. Defaults to 20.",)"
        R"("format":"uint","minimum":0.0,"type":"integer"})");
    auto status = root_schema<LinkStatusArgs>(), info = root_schema<LinkInfoArgs>();
    EXPECT_EQ(status["properties"], info["properties"]);
    EXPECT_EQ(info["title"], "LinkInfoArgs");
}

// The reader works on the call's text: names are taken in ascending order whatever order they
// were sent in, a repeated name counts at its last value, and what is passed over is not read.
TEST(McpArgs, TextOrderAndRepeatsDoNotMatter) {
    // 18446744073709551616 is 2^64, one past the largest u64, so it is reported as a floating
    // point number, while `-0` is accepted as a limit. A top-level array or string reads like an
    // object with no members: the first required field is missing.
    const std::pair<std::string, std::string> cases[] = {
        {error_of<UploadAudioArgs>(R"({"note_id":"nope","bytes_b64":5})"),
         "invalid type: integer `5`, expected a string"},
        {error_of<GetNoteArgs>(R"({"id":5,"id":"6f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55"})"),
         "<decoded>"},
        {error_of<GetNoteArgs>(R"({"id":"6f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55","id":null})"),
         "invalid type: null, expected a formatted UUID string"},
        // A control character is shown as it is.
        {error_of<SearchArgs>(R"({"limit":"a\nb","query":"q"})"),
         "invalid type: string \"a\nb\", expected u64"},
        {error_of<SearchArgs>(R"({"query":"q","limit":18446744073709551616})"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {error_of<SearchArgs>(R"({"query":"q","limit":-0})"), "<decoded>"},
        {error_of<GetNoteArgs>(R"({"other":[[[{"deep":true}]]],"id":"x"})").substr(0, 21),
         "UUID parsing failed: "},
        {error_of<GetNoteArgs>("[]"), "missing field `id`"},
        {error_of<GetNoteArgs>("\"id\""), "missing field `id`"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(McpArgs, TheNotesListingAdvertisesItsBoardId) {
    // `object_schema` gives the bare object, without the "$schema" and "title" members that
    // `root_schema` carries.
    EXPECT_EQ(object_schema<ListNotesArgs>().dump(),
              R"({"properties":{"board_id":{"description":"The UUID of the board whose )"
              R"(notes to list.","format":"uuid","type":"string"}},"required":)"
              R"(["board_id"],"type":"object"})");
}
