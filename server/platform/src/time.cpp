/*
 * Converts between nanosecond UTC timestamps and RFC 3339 text, and reads the current time.
 * Formatting fills a fixed template from the right of each field, while parsing checks positions
 * one by one and returns nothing on the first mismatch. Both directions work in UTC: output ends
 * in "+00:00", and a parsed offset is subtracted.
 */
#include "kuv/platform/time.hpp"

#include <cstring>

namespace kuv::platform {

using namespace std::chrono;

Timestamp now_utc() {
    return time_point_cast<nanoseconds>(system_clock::now());
}

namespace {

// Writes value as `width` decimal digits, with leading zeros, ending just before `end`.
void put_digits(char* end, long long value, int width) {
    // Value must not be negative. 7 with width 2 gives "07", and digits beyond the width are
    // dropped.
    for (int k = 0; k < width; ++k) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    // Out is written only on success, after the bounds and each character have been checked.
    if (pos + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::string format_rfc3339(Timestamp t) {
    // Floor, not truncation, keeps the time of day non-negative before 1970: -1 ns becomes
    // 1969-12-31 with 23:59:59.999999999.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    // Nanosecond timestamps span the years 1677 to 2262: the year always has four digits.
    char buf[35] = "0000-00-00T00:00:00";
    put_digits(buf + 4, int(ymd.year()), 4);
    put_digits(buf + 7, unsigned(ymd.month()), 2);
    put_digits(buf + 10, unsigned(ymd.day()), 2);
    put_digits(buf + 13, hms.hours().count(), 2);
    put_digits(buf + 16, hms.minutes().count(), 2);
    put_digits(buf + 19, hms.seconds().count(), 2);
    std::size_t n = 19;
    long long ns = hms.subseconds().count();
    if (ns != 0) {
        int width = 9;
        // The shortest of 3, 6 or 9 digits that loses nothing is used: 120'000'000 ns prints
        // ".120", 120'000 ns prints ".000120".
        if (ns % 1'000'000 == 0) {
            ns /= 1'000'000;
            width = 3;
        } else if (ns % 1'000 == 0) {
            ns /= 1'000;
            width = 6;
        }
        buf[n++] = '.';
        n += static_cast<std::size_t>(width);
        put_digits(buf + n, ns, width);
    }
    std::memcpy(buf + n, "+00:00", 6);
    return std::string(buf, n + 6);
}

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    int Y, M, D, h, m, sec;
    // The size check guards the fixed indexes below; 20 is the 19 characters up to the seconds
    // plus at least "Z".
    if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
        !digits(s, 8, 2, D))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' ||
        !digits(s, 17, 2, sec))
        return std::nullopt;
    std::size_t pos = 19;
    long long frac_ns = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        long long scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            frac_ns += (s[pos] - '0') * scale;
            // After nine digits scale reaches 0, so further digits are accepted but add nothing.
            // ".5" gives 500'000'000.
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    int offset_min = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Local time is ahead of UTC for "+", hence the later subtraction: 12:00+02:00 is 10:00
        // UTC.
        offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    year_month_day ymd{year{Y}, month{unsigned(M)}, day{unsigned(D)}};
    if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return std::nullopt;
    if (sec == 60) sec = 59;  // leap second: clamp, as the clock has no such second
    // In whole seconds first: a nanosecond count holds only the years 1677 to 2262, and a time
    // outside them would wrap into a wrong one.
    sys_seconds whole = sys_days{ymd} + hours{h} + minutes{m} + seconds{sec} - minutes{offset_min};
    long long ns = 0;
    if (__builtin_mul_overflow(static_cast<long long>(whole.time_since_epoch().count()),
                               1'000'000'000LL, &ns) ||
        __builtin_add_overflow(ns, frac_ns, &ns))
        return std::nullopt;
    return Timestamp{nanoseconds{ns}};
}

std::int64_t unix_seconds(Timestamp t) {
    // Floor rounds towards the past, so half a second before 1970 gives -1, not 0.
    return floor<seconds>(t).time_since_epoch().count();
}

}  // namespace kuv::platform
