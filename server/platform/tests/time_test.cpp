#include "kuv/platform/time.hpp"

#include <gtest/gtest.h>

using namespace kuv::platform;
using namespace std::chrono;

TEST(Time, FormatUsesZeroOffsetAndFewestFractionDigits) {
    Timestamp base = sys_days{year{2024} / 5 / 17} + hours{10};
    struct Case {
        nanoseconds add;
        const char* text;
    } cases[] = {
        {nanoseconds{0}, "2024-05-17T10:00:00+00:00"},
        {milliseconds{120}, "2024-05-17T10:00:00.120+00:00"},
        {microseconds{120001}, "2024-05-17T10:00:00.120001+00:00"},
        {nanoseconds{1}, "2024-05-17T10:00:00.000000001+00:00"},
    };
    for (auto& c : cases) EXPECT_EQ(format_rfc3339(base + c.add), c.text);
}

TEST(Time, FormattedTimesSortAsTextInTimeOrder) {
    Timestamp base = sys_days{year{2024} / 5 / 17} + hours{10};
    std::string a = format_rfc3339(base);
    std::string b = format_rfc3339(base + milliseconds{120});
    std::string c = format_rfc3339(base + microseconds{120001});
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

TEST(Time, ParseAcceptsAnyOffsetAndConvertsToUtc) {
    auto z = parse_rfc3339("2024-05-17T10:00:00Z");
    auto plus = parse_rfc3339("2024-05-17T12:30:00+02:30");
    auto minus = parse_rfc3339("2024-05-17T05:00:00.5-05:00");
    ASSERT_TRUE(z && plus && minus);
    EXPECT_EQ(*z, *plus);
    EXPECT_EQ(format_rfc3339(*minus), "2024-05-17T10:00:00.500+00:00");
    EXPECT_EQ(format_rfc3339(*parse_rfc3339(format_rfc3339(*minus))), format_rfc3339(*minus));
}

TEST(Time, ParseRefusesMalformedText) {
    for (const char* bad : {"", "2024-05-17", "2024-05-17T10:00:00", "2024-02-30T10:00:00Z",
                            "2024-05-17T25:00:00Z", "2024-05-17T10:00:00.Z",
                            "2024-05-17T10:00:00+0200", "not a time", "2024-05-17T10:00:00Zjunk"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}
