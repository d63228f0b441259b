/*
 * Checks, repairs, cuts and writes UTF-8. `utf8_sequence` judges the bytes at one index, and the
 * validity check, the fault finder, the lossy copy and the prefix cut all step through text by its
 * answer, so they agree on where a sequence ends. `append_utf8` goes the other way, from code
 * point to bytes.
 */
#include "kuv/platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kuv::platform {
namespace {

// Most text is ASCII: eight bytes at once, none with its high bit set.
bool ascii_word(const char* p) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, since `p` may have any alignment.
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080u) == 0;
}

}  // namespace

// Returns the length of the well-formed sequence at `i`, or 0 with `bad` set to how many bytes to
// skip. `i` must be below `text.size()`. For E2 82 41 the second byte passes, the third does not,
// and `bad` is 2. After a success `bad` means nothing.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& bad) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    bad = 1;
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return 0;
        unsigned char c = byte(i + k);
        // Only the second byte can have a narrowed range: E0 80 fails here with `bad` still 1.
        unsigned char lo = k == 1 ? low : 0x80;
        unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) return 0;
        bad = k + 1;
    }
    return length;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text.size() - i >= 8 && ascii_word(text.data() + i)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8_sequence(text, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_sequence(text, i, bad);
        if (n != 0) {
            i += n;
            continue;
        }
        auto lead = static_cast<unsigned char>(text[i]);
        // A lead from C2 to F4 is sound in itself, so the fault lies in what follows it.
        if (lead < 0xC2 || lead > 0xF4) return Utf8Fault{i, Utf8Fault::Kind::BadLeadByte};
        // `bad` bytes were right; the next one is missing or wrong.
        if (i + bad >= text.size()) return Utf8Fault{i, Utf8Fault::Kind::Incomplete};
        return Utf8Fault{i, Utf8Fault::Kind::BadSequence};
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_sequence(text, i, bad);
        if (n == 0) {
            // U+FFFD, once per bad run: E2 82 41 becomes one mark and "A".
            out += "\xEF\xBF\xBD";
            i += bad;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

// Never cuts inside a sequence, so the result may pass `at_least`: 2 bytes of 61 C3 A9 give 3.
// Text that is shorter gives its whole size.
std::size_t utf8_prefix(std::string_view text, std::size_t at_least) {
    std::size_t bad = 0;
    std::size_t i = 0;
    while (i < at_least && i < text.size()) {
        std::size_t n = utf8_sequence(text, i, bad);
        i += n == 0 ? bad : n;
    }
    return i;
}

// `c` is not checked, so the caller must pass a valid code point. U+20AC takes the three-byte
// branch: E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace kuv::platform
