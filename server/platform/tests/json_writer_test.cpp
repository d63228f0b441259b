// Response records and generic values written as compact JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_test_records.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::json::test {
namespace {

TEST(JsonWriter, AbsentMembersAreLeftOutOrNullPerField) {
    ShareEntry entry{"i", std::nullopt, "t", "read", std::nullopt};
    // Both optionals are empty, yet one gives null and the other gives nothing, as their fields
    // are described.
    EXPECT_EQ(
        write(entry),
        R"({"shared_with_id":"i","shared_with_name":null,"created_at":"t","permission":"read"})");
    entry.shared_with_name = "Ann";
    entry.public_key_x25519 = "ab";
    EXPECT_EQ(
        write(entry),
        R"({"shared_with_id":"i","shared_with_name":"Ann","created_at":"t","permission":"read",)"
        R"("public_key_x25519":"ab"})");

    // encrypted is false and still written, because its field has no skip_if_false; shared and
    // snippet leave no trace, not even a comma.
    EXPECT_EQ(write(NoteFlags{"n", false, std::nullopt, false}), R"({"id":"n","encrypted":false})");
    EXPECT_EQ(write(NoteFlags{"n", true, "s", true}),
              R"({"id":"n","shared":true,"snippet":"s","encrypted":true})");

    EXPECT_EQ(write(std::vector<NoteFlags>{}), "[]");
    EXPECT_EQ(write(std::vector<NoteFlags>{{"a", false, {}, false}, {"b", false, {}, true}}),
              R"([{"id":"a","encrypted":false},{"id":"b","encrypted":true}])");
}

TEST(JsonWriter, EnumerationsAndFreeValues) {
    ApiErrorResponse error{ApiErrorCode::NotFound, "not found", "1.0", std::nullopt};
    EXPECT_EQ(write(error),
              R"({"code":"not_found","message":"not found","protocol_version":"1.0"})");
    // The names are given as b, a and come out as a, b, since nlohmann::json keeps object members
    // sorted, while the record around them keeps its field order. 1.0 stays a float in the generic
    // value and is written with its fraction.
    error.details = nlohmann::json{{"b", 1}, {"a", {true, nullptr, 1.0, "x"}}};
    EXPECT_EQ(write(error), R"({"code":"not_found","message":"not found","protocol_version":"1.0",)"
                            R"("details":{"a":[true,null,1.0,"x"],"b":1}})");
}

TEST(JsonWriter, TextEscaping) {
    struct Case {
        std::string text;
        std::string json;
    };
    // The slash and the byte 0x7F pass through unescaped. The text with a NUL needs its explicit
    // length, and the last literal is split so that the hex escape \xFF does not take in the
    // letter b after it. There the lone FF and the cut-short E2 86 each become one U+FFFD.
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"\"\\/", R"("\"\\/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80\""},
        {"a\xFF"
         "b\xE2\x86",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        // The same text goes through a record member and through a generic value, and both have to
        // escape it alike.
        EXPECT_EQ(write(ShareBoardBody{c.text}), R"({"target":)" + c.json + "}") << c.text;
        EXPECT_EQ(write_json(nlohmann::json(c.text)), c.json) << c.text;
    }

    // A long text with escapes all through it, as indented JSON written into a string is.
    std::string text, json = "\"";
    for (int i = 0; i < 500; ++i) {
        // The pair must stay in step: the first literal is real text with line breaks, quotes, a
        // backslash, a tab and a control byte, the second is a raw string with the escapes those
        // turn into. The accented letter appears unchanged in both.
        text += "{\n  \"key\": \"a\\b\té\x01\",\n  \"n\": 12345678\n}";
        json += R"({\n  \"key\": \"a\\b\té\u0001\",\n  \"n\": 12345678\n})";
    }
    EXPECT_EQ(write_json(nlohmann::json(text)), json + "\"");
}

// Every byte value, at every place of a text longer than two eight-byte words, so that each
// lands at each position within a word and in the tail.
TEST(JsonWriter, EveryByteAtEveryPlaceOfALongText) {
    const std::string before = "abcdefghijklmnopq";
    const std::string after = "rstuvwxyzABCDEFGH";
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        std::string written;
        switch (byte) {
            case '"':
                written = "\\\"";
                break;
            case '\\':
                written = "\\\\";
                break;
            case '\b':
                written = "\\b";
                break;
            case '\t':
                written = "\\t";
                break;
            case '\n':
                written = "\\n";
                break;
            case '\f':
                written = "\\f";
                break;
            case '\r':
                written = "\\r";
                break;
            default:
                if (byte < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    written = std::string("\\u00") + hex[byte >> 4] + hex[byte & 0xF];
                } else if (byte < 0x80) {
                    written = std::string(1, static_cast<char>(byte));
                } else {
                    written = "\xEF\xBF\xBD";  // a lone non-ASCII byte is ill-formed
                }
        }
        // The prefix grows from 0 to all 17 bytes, so each of the 256 values is tried at 18
        // places. What surrounds the byte is ASCII, so a byte of 0x80 or more cannot join a
        // neighbour into a valid sequence and yields exactly one replacement.
        for (std::size_t at = 0; at <= before.size(); ++at) {
            std::string text = before.substr(0, at) + static_cast<char>(byte) + after;
            std::string json = "\"" + before.substr(0, at) + written + after + "\"";
            ASSERT_EQ(write_json(nlohmann::json(text)), json) << "byte " << value << " at " << at;
        }
    }
}

TEST(JsonWriter, NonAsciiAndIllFormedTextAtEveryPlace) {
    struct Case {
        std::string bytes;
        std::string written;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    // The number of replacements follows how far a sequence could still have been valid. E2 86 is
    // a good start that breaks off, so it counts once. C0 can start nothing, and A0 may not follow
    // ED, nor 90 follow F4, so there each byte counts by itself: two, three and four replacements.
    const std::vector<Case> cases = {
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x86\x92", "\xE2\x86\x92"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        {"\xE2\x86", replacement},  // cut short
        {"\xE2\x86"
         "a",
         replacement + "a"},                                        // cut short, text goes on
        {"\xC0\xAF", replacement + replacement},                    // overlong
        {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
        {"\xF5", replacement},
        {"\x80\xBF", replacement + replacement},  // continuation bytes alone
        {"\xC3\xA9\"\xFF\n", "\xC3\xA9\\\"" + replacement + "\\n"},
    };
    const std::string pad = "0123456789abcdef";
    // Padding follows the bytes in every round and starts with an ASCII digit, which is what ends
    // a cut-short sequence. The offsets 0 to 16 move the bytes across two whole eight-byte words.
    for (const Case& c : cases)
        for (std::size_t at = 0; at <= pad.size(); ++at) {
            std::string text = pad.substr(0, at) + c.bytes + pad;
            std::string json = "\"" + pad.substr(0, at) + c.written + pad + "\"";
            ASSERT_EQ(write(ShareBoardBody{text}), R"({"target":)" + json + "}") << at;
        }
}

// A long text written in parts, each cut at least `least` bytes on where utf8_prefix cuts, gives
// the bytes of the text written whole: ill-formed parts are never split into two replacements,
// nor a sequence into two ill-formed parts.
TEST(JsonWriter, ATextWrittenInPartsCutWhereUtf8PrefixSaysIsTheTextWrittenWhole) {
    // Valid, cut-short, overlong and surrogate sequences stand directly against each other, so
    // part boundaries fall inside and between all of these.
    std::string mixed;
    for (const char* bytes :
         {"\xC3\xA9", "\xE2\x86\x92", "\xF0\x9F\x98\x80", "\xE2\x86", "\xC0\xAF", "\xED\xA0\x80",
          "\xF4\x90\x80\x80", "\xF5", "\x80\xBF\x80", "\"\\\n\x01", "\xF0\x9F\x98", "a"})
        mixed += bytes;
    std::string every_byte;
    // 7 and 256 share no factor, so each run of 256 steps visits every byte value once, but in a
    // jumping order: 0, 7, 14 and so on to 252, then 3. Three runs give 768 bytes.
    for (int i = 0; i < 3 * 256; ++i) every_byte += static_cast<char>((i * 7) % 256);
    for (const std::string& text : {mixed, every_byte}) {
        std::string whole;
        append_string(whole, text);
        // The sizes reach past four, the length of the longest UTF-8 sequence. With 1, a cut after
        // the first byte of C3 A9 would turn one letter into two replacements, so the cut has to
        // move on to 2.
        for (std::size_t least = 1; least <= 6; ++least) {
            std::string parts = "\"";
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t n = platform::utf8_prefix(text.substr(at), least);
                // This also keeps the loop finite: a length of 0 would leave at where it is, and
                // the assertion ends the test first.
                ASSERT_GE(n, std::min(least, text.size() - at));
                append_string_part(parts, std::string_view(text).substr(at, n));
                at += n;
            }
            // append_string writes the quotes and append_string_part does not, so the parts get
            // theirs by hand.
            parts += '"';
            ASSERT_EQ(parts, whole) << "parts of at least " << least << " bytes";
        }
    }
}

TEST(JsonWriter, LongTextsAndListsOfUnevenRecords) {
    std::string text;
    std::string json = "\"";
    // The run of plain letters before each escape varies from 0 to 36, so escapes turn up at ever
    // different distances.
    for (int i = 0; i < 1000; ++i) {
        text += std::string(static_cast<std::size_t>(i % 37), 'x') + "\"\xC3\xA9\t";
        json += std::string(static_cast<std::size_t>(i % 37), 'x') + "\\\"\xC3\xA9\\t";
    }
    json += "\"";
    EXPECT_EQ(write_json(nlohmann::json(text)), json);

    // The first element is the shortest: the rest outgrow the room made after it.
    std::vector<NoteFlags> notes = {{"a", false, {}, false}};
    std::string list = R"([{"id":"a","encrypted":false})";
    // Ids grow to 147 bytes and snippets to 49, while the first record has neither a snippet nor
    // the shared flag.
    for (int i = 1; i < 50; ++i) {
        std::string id(static_cast<std::size_t>(i * 3), 'n');
        std::string snippet(static_cast<std::size_t>(i), 's');
        notes.push_back({id, true, snippet, true});
        list += R"(,{"id":")" + id + R"(","shared":true,"snippet":")" + snippet +
                R"(","encrypted":true})";
    }
    list += "]";
    EXPECT_EQ(write(notes), list);
    EXPECT_EQ(write(std::vector<NoteFlags>{{"a", false, {}, false}}),
              R"([{"id":"a","encrypted":false}])");

    // One long text first does not make room for a hundred more like it.
    std::vector<NoteFlags> uneven(100, NoteFlags{"b", false, {}, false});
    uneven[0].snippet = std::string(4 << 20, 's');
    std::string answer = write(uneven);
    // The terms are the opening bracket, the first record (28 bytes plus 13 for an empty snippet
    // member, then its 4194304 letters), 99 records of 28 bytes with a comma each, and the closing
    // bracket.
    EXPECT_EQ(answer.size(), 1 + (41 + (4u << 20)) + 99 * 29 + 1);
    // Sizing the buffer as a hundred times the first record would take about 400 MiB. The limit of
    // 32 MiB leaves room for ordinary growth and rules that out.
    EXPECT_LT(answer.capacity(), std::size_t{32} << 20);
}

TEST(JsonWriter, Numbers) {
    struct Case {
        double value;
        std::string text;
    };
    // The digits are the fewest that read back as the same double, and a whole number keeps a .0
    // so that it stays a float. Plain notation covers 0.00001 and 1e15, while 1e-6 and 1e16 switch
    // to an exponent. JSON has no NaN or infinity, so those become null.
    const std::vector<Case> cases = {
        {2.0, "2.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {1234.5, "1234.5"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        Numbers n;
        n.f64 = c.value;
        std::string json = write(n);
        // The trailing comma makes the match exact: without it, 1.5 would also be found at the
        // start of 1.5e-7.
        std::string member = R"("f64":)" + c.text + ",";
        EXPECT_NE(json.find(member), std::string::npos) << json << " lacks " << member;
        EXPECT_EQ(write_json(nlohmann::json(c.value)), c.text);
    }

    // The limits of each integer type, including an unsigned value that does not fit a signed
    // 64-bit integer.
    Numbers n{INT32_MIN, INT64_MIN, UINT64_MAX, 2, 0.1f};
    EXPECT_EQ(write(n), R"({"i32":-2147483648,"i64":-9223372036854775808,)"
                        R"("u64":18446744073709551615,"f64":2.0,"f32":0.1})");
    // A float gets the shortest digits for a float. Widened to double first, 0.3f would come out
    // as 0.30000001192092896.
    for (auto [value, text] : std::vector<std::pair<float, std::string>>{
             {16777216.0f, "16777216.0"},
             {0.3f, "0.3"},
             {1.0f / 3, "0.33333334"},
             {std::numeric_limits<float>::infinity(), "null"}}) {
        n.f32 = value;
        std::string json = write(n);
        // The name with its quotes and colon is 6 characters long; what follows is the value and
        // the closing brace, as f32 is the last field.
        EXPECT_EQ(json.substr(json.find("\"f32\":") + 6), text + "}");
    }
}

TEST(JsonWriter, GenericValuesInByteOrderOfNames) {
    // Names compare as unsigned bytes: the empty name comes first, then A (0x41), a (0x61), z
    // (0x7A) and the name starting with 0xC3. As signed characters the last would sort ahead of
    // the letters.
    nlohmann::json value = {
        {"z", 1},
        {"\xC3\xA9", 2},
        {"A", {{"b", nullptr}, {"a", std::numeric_limits<std::uint64_t>::max()}}},
        {"a", nlohmann::json::array({-1, 2.5, false, "\xE2\x86\x92/"})},
        {"", nlohmann::json::object()}};
    EXPECT_EQ(write_json(value),
              "{\"\":{},\"A\":{\"a\":18446744073709551615,\"b\":null},"
              "\"a\":[-1,2.5,false,\"\xE2\x86\x92/\"],\"z\":1,\"\xC3\xA9\":2}");
}

}  // namespace
}  // namespace kuv::json::test
