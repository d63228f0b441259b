// Malformed JSON: every syntax message with the position where reading stopped.
#include <gtest/gtest.h>

#include "json_test_records.hpp"

namespace kuv::json::test {
namespace {

// A body that must be refused, with the complete error text expected for it: the key being read,
// if any, then the message and the position.
struct SyntaxCase {
    std::string body;
    std::string text;
};

TEST(JsonSyntax, MessagesAndPositions) {
    // The position is that of the last byte read, counted from 1. In {"target":"a" "b"} the second
    // string's opening quote is byte 15, hence column 15; at the end of input it is the last byte
    // there is. The key prefix appears once a key has been read and goes away when its value is
    // complete, so a missing or trailing comma between members has none. Ill-formed UTF-8 is
    // reported at the closing quote: the three bytes ED A0 80 fill columns 12 to 14 and the error
    // names 15.
    const std::vector<SyntaxCase> cases = {
        // Structure.
        {R"({"target":"a" "b"})", "expected `,` or `}` at line 1 column 15"},
        {R"({"target" "a"})", "target: expected `:` at line 1 column 11"},
        {R"({"target")", "target: EOF while parsing an object at line 1 column 9"},
        {R"({5:1})", "key must be a string at line 1 column 2"},
        {R"({"target":"a",5:1})", "key must be a string at line 1 column 15"},
        {R"({"target":"a",})", "trailing comma at line 1 column 15"},
        {R"({"target":"a",)", "EOF while parsing a value at line 1 column 14"},
        {R"({"target":"a")", "EOF while parsing an object at line 1 column 13"},
        {R"({"target":)", "target: EOF while parsing a value at line 1 column 10"},
        {R"({"target":})", "target: expected value at line 1 column 11"},
        // Literals.
        {R"({"target":tru})", "target: expected ident at line 1 column 14"},
        {R"({"target":nul)", "target: EOF while parsing a value at line 1 column 13"},
        // Strings.
        {"{\"target\":\"a\x01\"}",
         "target: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 13"},
        {"{\"target\":\"a\nb\"}",
         "target: control character (\\u0000-\\u001F) found while parsing a string at line 2 "
         "column 0"},
        {R"({"target":"\q"})", "target: invalid escape at line 1 column 13"},
        {R"({"target":"\u12"})", "target: invalid escape at line 1 column 16"},
        {R"({"target":"\u12)", "target: EOF while parsing a string at line 1 column 15"},
        {R"({"target":"abc)", "target: EOF while parsing a string at line 1 column 14"},
        {R"({"target":"\)", "target: EOF while parsing a string at line 1 column 12"},
        {R"({"target":"\uDC00"})",
         "target: lone leading surrogate in hex escape at line 1 column 17"},
        {R"({"target":"\uD800\u0041"})",
         "target: lone leading surrogate in hex escape at line 1 column 23"},
        {R"({"target":"\uD800x"})", "target: unexpected end of hex escape at line 1 column 18"},
        {R"({"target":"\uD800\n"})", "target: unexpected end of hex escape at line 1 column 19"},
        {"{\"target\":\"\xFF\"}", "target: invalid unicode code point at line 1 column 13"},
        {"{\"target\":\"\xED\xA0\x80\"}", "target: invalid unicode code point at line 1 column 15"},
        {"{\"ta\xFFrget\":\"a\"}", "invalid unicode code point at line 1 column 10"},
        // Numbers.
        {R"({"target":1e400})", "target: number out of range at line 1 column 15"},
        {R"({"target":-1e400})", "target: number out of range at line 1 column 16"},
        {R"({"target":-})", "target: invalid number at line 1 column 12"},
        {R"({"target":-)", "target: EOF while parsing a value at line 1 column 11"},
        {R"({"target":01})", "target: invalid number at line 1 column 12"},
        {R"({"target":1.})", "target: invalid number at line 1 column 13"},
        {R"({"target":1.)", "target: EOF while parsing a value at line 1 column 12"},
        {R"({"target":1e})", "target: invalid number at line 1 column 13"},
        {R"({"target":1e+)", "target: EOF while parsing a value at line 1 column 13"},
        // Values that are passed over are checked for form, under their own key.
        {R"({"target":"a","x":{"y":[1,{"z":]}]})", "x: expected value at line 1 column 32"},
        {R"({"target":"a","x":[1,]})", "x: trailing comma at line 1 column 22"},
        {R"({"target":"a","x":[1 2]})", "x: expected `,` or `]` at line 1 column 22"},
        {R"({"target":"a","x":{"y":1,}})", "x: trailing comma at line 1 column 26"},
        {R"({"target":"a","x":{"y" 1}})", "x: expected `:` at line 1 column 24"},
        {R"({"target":"a","x":{1:1}})", "x: key must be a string at line 1 column 20"},
        {R"({"target":"a","x":{"y":1 "z":2}})", "x: expected `,` or `}` at line 1 column 26"},
        {R"({"target":"a","x":"\x"})", "x: invalid escape at line 1 column 21"},
        {R"({"target":"a","x":[[)", "x: EOF while parsing a list at line 1 column 20"},
        {R"({"target":"a","x":{"y":)", "x: EOF while parsing a value at line 1 column 23"},
        {R"({"target":"a","x":01})", "x: invalid number at line 1 column 20"},
        // Lines and columns: the column counts the bytes of the line read so far.
        {"{\n  \"target\": 5\n}",
         "target: invalid type: integer `5`, expected a string at line 2 column 13"},
        {"\r\n\r\n  {\"target\":\"a\"\n,\n}", "trailing comma at line 5 column 1"},
    };
    for (const SyntaxCase& c : cases) {
        auto result = read_body<ShareBoardBody>(c.body);
        // A body that was read has no error to compare, so it is recorded as a failure and the
        // remaining cases still run.
        if (result) {
            ADD_FAILURE() << "read: " << c.body;
            continue;
        }
        EXPECT_EQ(result.error().text(), c.text) << c.body;
        // The integer given for a string is well-formed JSON of the wrong type, and the single
        // case in the table that belongs to Data. The category is derived from the expected text,
        // so a new case about a wrong type needs "invalid type" in its text to be classed
        // correctly.
        bool data = c.text.find("invalid type") != std::string::npos;
        EXPECT_EQ(result.error().category, data ? ErrorCategory::Data : ErrorCategory::Syntax)
            << c.body;
    }
}

TEST(JsonSyntax, StringEscapesDecode) {
    // The raw string hands the backslashes to the reader untouched. The surrogate pair D83D DE00
    // joins into one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes
    // in UTF-8.
    auto body = read_body<ShareBoardBody>(
        R"({"target":"\"\\\/\b\f\n\r\t\u0041\u00e9\u2192\uD83D\uDE00 \u0000"})");
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(body->target,
              std::string("\"\\/\b\f\n\r\tA\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80 \0", 20));
}

}  // namespace
}  // namespace kuv::json::test
