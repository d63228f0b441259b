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
        {milliseconds{1}, "2024-05-17T10:00:00.001+00:00"},
        {milliseconds{999}, "2024-05-17T10:00:00.999+00:00"},
        {microseconds{1}, "2024-05-17T10:00:00.000001+00:00"},
        {microseconds{999999}, "2024-05-17T10:00:00.999999+00:00"},
        {nanoseconds{100'000'010}, "2024-05-17T10:00:00.100000010+00:00"},
        {nanoseconds{999'999'999}, "2024-05-17T10:00:00.999999999+00:00"},
        {hours{13} + minutes{59} + seconds{59}, "2024-05-17T23:59:59+00:00"},
        {hours{14}, "2024-05-18T00:00:00+00:00"},
        {-hours{10} - nanoseconds{1}, "2024-05-16T23:59:59.999999999+00:00"},
    };
    for (auto& c : cases) EXPECT_EQ(format_rfc3339(base + c.add), c.text);
}

// Calendar edges, and both ends of the range a nanosecond timestamp holds.
TEST(Time, FormatAcrossTheCalendarAndTheWholeRange) {
    struct Case {
        Timestamp at;
        const char* text;
    } cases[] = {
        {Timestamp{}, "1970-01-01T00:00:00+00:00"},
        {Timestamp{} - milliseconds{1}, "1969-12-31T23:59:59.999+00:00"},
        {sys_days{year{2024} / 2 / 29} + hours{12}, "2024-02-29T12:00:00+00:00"},
        {sys_days{year{2000} / 12 / 31} + seconds{86399}, "2000-12-31T23:59:59+00:00"},
        {sys_days{year{1677} / 9 / 22}, "1677-09-22T00:00:00+00:00"},
        {sys_days{year{1677} / 9 / 22} + microseconds{5}, "1677-09-22T00:00:00.000005+00:00"},
        {Timestamp::max(), "2262-04-11T23:47:16.854775807+00:00"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.at), c.text);
        EXPECT_EQ(parse_rfc3339(c.text), c.at) << c.text;
    }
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

// A nanosecond count holds only 1677-09-21 to 2262-04-11; times beyond are refused, never wrapped.
TEST(Time, ParseRefusesTimesOutsideTheRepresentableRange) {
    for (const char* far : {"0001-01-01T00:00:00Z", "1677-09-21T00:00:00Z", "2262-04-12T00:00:00Z",
                            "9999-12-31T23:59:59.999999999Z", "2262-04-11T23:47:16.9+00:00",
                            "1677-09-21T00:12:43.145224191Z"})
        EXPECT_FALSE(parse_rfc3339(far)) << far;
    for (const char* near : {"1677-09-22T00:00:00Z", "2262-04-11T23:47:16.854775807Z"}) {
        auto t = parse_rfc3339(near);
        ASSERT_TRUE(t) << near;
        EXPECT_EQ(format_rfc3339(*t).substr(0, 19), std::string(near).substr(0, 19));
    }
}
