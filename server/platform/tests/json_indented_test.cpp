// Records written indented: in the generic layout exactly what writing, reading back as a
// generic value and printing that with an indent of two gave, without the detour; in the
// record layout in field order with the compact form's numbers; as a JSON string, exactly that
// text written as one; a list in pages as the list made whole; that string made a piece at a time
// as the string written at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "json_test_records.hpp"
#include "kuv/platform/json/indented_pieces.hpp"

namespace kuv::json::test {
namespace {

template <class T>
std::string by_detour(const T& value) {
    return nlohmann::json::parse(write(value)).dump(2);
}

template <class T>
std::string by_ordered_detour(const T& value) {
    return nlohmann::ordered_json::parse(write(value)).dump(2);
}

// Every kind of escape, non-ASCII text and ill-formed bytes.
std::vector<ShareEntry> texts_to_escape() {
    return {
        {"i", std::nullopt, "t", "read", std::nullopt},
        {"\"\\/\b\f\n\r\t\x01\x1f\x7f", "\xC3\xA9 \xE2\x86\x92",
         "a\xFF"
         "b",
         "", "ab"},
    };
}

TEST(JsonIndented, GenericLayoutIsTheGenericValuePrinted) {
    const std::vector<ShareEntry> entries = texts_to_escape();
    for (const auto& e : entries) {
        EXPECT_EQ(write_indented(e, Layout::generic), by_detour(e));
        EXPECT_EQ(write_indented(e, Layout::record), by_ordered_detour(e));
    }
    EXPECT_EQ(write_indented(entries, Layout::generic), by_detour(entries));
    EXPECT_EQ(write_indented(entries, Layout::record), by_ordered_detour(entries));
    EXPECT_EQ(write_indented(std::vector<ShareEntry>{}, Layout::generic), "[]");

    const std::vector<NoteFlags> flags = {{"a", false, {}, false}, {"b", true, "s", true}};
    EXPECT_EQ(write_indented(flags, Layout::generic), by_detour(flags));
    EXPECT_EQ(write_indented(flags, Layout::generic),
              "[\n  {\n    \"encrypted\": false,\n    \"id\": \"a\"\n  },\n  {\n    \"encrypted\": "
              "true,\n    \"id\": \"b\",\n    \"shared\": true,\n    \"snippet\": \"s\"\n  }\n]");

    const std::vector<std::uint8_t> bytes = {0, 255, 16};
    EXPECT_EQ(write_indented(bytes, Layout::generic), "[\n  0,\n  255,\n  16\n]");
    EXPECT_EQ(write_indented(std::vector<std::uint8_t>{}, Layout::generic), "[]");
    EXPECT_EQ(write(bytes), "[0,255,16]");
}

TEST(JsonIndented, NumbersPerLayout) {
    const double doubles[] = {2.0,
                              1.5,
                              0.1,
                              -0.0,
                              1e15,
                              1e16,
                              1e21,
                              0.0001,
                              1e-5,
                              1.5e-7,
                              5e-324,
                              1.7976931348623157e308,
                              std::numeric_limits<double>::quiet_NaN()};
    for (double d : doubles) {
        Numbers n{INT32_MIN, INT64_MIN, UINT64_MAX, d, 0.5f};
        EXPECT_EQ(write_indented(n, Layout::generic), by_detour(n)) << d;
        std::string record = write_indented(n, Layout::record);
        std::string compact = write(n);
        std::string f64 = compact.substr(compact.find("\"f64\":") + 6);
        f64 = f64.substr(0, f64.find(','));
        EXPECT_NE(record.find("\"f64\": " + f64 + ",\n"), std::string::npos) << record;
    }
    // A float is widened in the generic layout, and keeps its own shortest text in the record
    // layout.
    Numbers n{};
    n.f32 = 0.8f;
    EXPECT_NE(write_indented(n, Layout::generic).find("\"f32\": 0.800000011920929"),
              std::string::npos);
    EXPECT_NE(write_indented(n, Layout::record).find("\"f32\": 0.8\n"), std::string::npos);
}

struct Coded {
    ApiErrorCode code = ApiErrorCode::Unauthorized;
    std::vector<std::string> names;

    static constexpr auto describe() {
        return record("Coded", field("code", &Coded::code), field("names", &Coded::names));
    }
};

template <class T>
void expect_written_as_string(const T& value, const std::string& label) {
    for (Layout layout : {Layout::generic, Layout::record}) {
        std::string want = "[", got = "[";
        append_string(want, write_indented(value, layout));
        append_indented_string(got, value, layout);
        EXPECT_EQ(got, want) << label;
    }
}

TEST(JsonIndented, AsAStringIsTheIndentedTextEscaped) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    std::vector<ShareEntry> entries = texts_to_escape();
    entries.push_back(
        {every_byte, every_byte.substr(0x20, 0x60), "0123456789abcdef\"\\", "", std::nullopt});
    for (std::size_t i = 0; i < entries.size(); ++i)
        expect_written_as_string(entries[i], "entry " + std::to_string(i));
    expect_written_as_string(entries, "entries");
    expect_written_as_string(std::vector<ShareEntry>{}, "no entries");
    expect_written_as_string(
        std::vector<NoteFlags>{{"a", false, {}, false}, {"b", true, "s", true}}, "flags");
    expect_written_as_string(std::vector<std::uint8_t>{0, 255, 16}, "bytes");
    expect_written_as_string(Numbers{INT32_MIN, INT64_MIN, UINT64_MAX, 1e21, 0.8f}, "numbers");
    expect_written_as_string(Coded{ApiErrorCode::NotFound, {"x\ny", ""}}, "enumeration");
    expect_written_as_string(Coded{}, "empty list");

    std::string got;
    append_indented_string(got, NoteFlags{"\"", false, {}, false}, Layout::generic);
    EXPECT_EQ(got, R"("{\n  \"encrypted\": false,\n  \"id\": \"\\\"\"\n}")");
}

// The pieces of `value`, each asked for `piece` bytes, joined; how many there were in `pieces`.
template <class T>
std::string joined_pieces(T value, std::size_t piece, std::size_t& pieces) {
    IndentedStringPieces<T> text(std::move(value));
    std::string out;
    pieces = 0;
    for (bool more = true; more; ++pieces) {
        const std::size_t before = out.size();
        more = text.next(out, piece);
        // A piece past its size holds one element more, no further.
        if (more) EXPECT_GE(out.size() - before, piece);
    }
    return out;
}

// Lists in pieces of a byte (an element each) and of a few elements, and values that are no
// list: joined, the string written at once.
TEST(JsonIndented, PiecesJoinedAreTheStringWrittenAtOnce) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{193}}) {
        std::vector<NoteFlags> whole;
        for (std::size_t i = 0; i < size; ++i)
            whole.push_back({"\"" + std::to_string(i) + "\n", i % 2 == 0,
                             i % 3 == 0 ? std::optional<std::string>("s") : std::nullopt, false});
        std::string want;
        append_indented_string(want, whole, Layout::generic);
        for (std::size_t piece : {std::size_t{1}, std::size_t{200}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::to_string(size) + " elements, pieces of " + std::to_string(piece));
            std::size_t pieces = 0;
            EXPECT_EQ(joined_pieces(whole, piece, pieces), want);
            if (piece == 1) EXPECT_EQ(pieces, std::max<std::size_t>(size, 1));
        }
    }
    std::size_t pieces = 0;
    const NoteFlags one{"a\tb", true, "s", true};
    std::string want;
    append_indented_string(want, one, Layout::generic);
    EXPECT_EQ(joined_pieces(one, 1, pieces), want);
    EXPECT_EQ(pieces, 1u);
    want.clear();
    append_indented_string(want, std::vector<std::uint8_t>{0, 255, 16}, Layout::generic);
    EXPECT_EQ(joined_pieces(std::vector<std::uint8_t>{0, 255, 16}, 1, pieces), want);
}

}  // namespace
}  // namespace kuv::json::test
