// Records written indented: in the generic layout exactly what writing, reading back as a
// generic value and printing that with an indent of two gave, without the detour; in the
// record layout in field order with the compact form's numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "json_test_records.hpp"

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

TEST(JsonIndented, GenericLayoutIsTheGenericValuePrinted) {
    const std::vector<ShareEntry> entries = {
        {"i", std::nullopt, "t", "read", std::nullopt},
        {"\"\\/\b\f\n\r\t\x01\x1f\x7f", "\xC3\xA9 \xE2\x86\x92",
         "a\xFF"
         "b",
         "", "ab"},
    };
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

}  // namespace
}  // namespace kuv::json::test
