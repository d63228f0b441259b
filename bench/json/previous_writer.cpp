/*
 * Turns times, strings and integers into the pieces of text a JSON answer is made of. The string
 * and integer functions append to a buffer owned by the caller, so the templates in the header can
 * build a whole answer in one string, while the time formatter returns a string of its own. Text
 * is checked as UTF-8 before it is escaped, and malformed text is first replaced by a lossy copy.
 */
#include "previous_writer.hpp"

#include <cstdio>

#include "kuv/platform/utf8.hpp"

namespace previous {

using namespace std::chrono;

std::string format_rfc3339(kuv::platform::Timestamp t) {
    // Rounds down rather than toward zero, so a time before 1970 still leaves a non-negative time
    // of day.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                          unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                          int(hms.minutes().count()), int(hms.seconds().count()));
    std::string s(buf, static_cast<std::size_t>(n));
    // The fraction gets three, six or nine digits, the fewest that lose nothing: 5'000'000 ns
    // gives .005, 5'000 gives .000005 and 5 gives .000000005. Zero gives no fraction.
    long long ns = hms.subseconds().count();
    if (ns != 0) {
        if (ns % 1'000'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%03lld", ns / 1'000'000);
        else if (ns % 1'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%06lld", ns / 1'000);
        else
            n = std::snprintf(buf, sizeof buf, ".%09lld", ns);
        s.append(buf, static_cast<std::size_t>(n));
    }
    s += "+00:00";
    return s;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = kuv::platform::utf8_sequence(text, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void write_string(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    // Declared outside the branch because text may point into it until the function ends.
    std::string checked;
    if (!is_valid_utf8(text)) {
        checked = kuv::platform::utf8_lossy(text);
        text = checked;
    }
    out.push_back('"');
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters below; as unsigned it is 195 and is copied unchanged.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(digits[byte >> 4]);
                    out.push_back(digits[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void write_integer(std::string& out, std::int64_t value) {
    out += std::to_string(value);
}

}  // namespace previous
