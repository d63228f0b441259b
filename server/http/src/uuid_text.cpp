/*
 * Parses a UUID written plainly, in braces or after "urn:uuid:", and returns either its 16 bytes
 * or a message saying what is wrong. The wrapper is stripped first, then characters are checked,
 * then lengths, so a bad character is reported before a bad length. Only the plain form may leave
 * out the hyphens.
 */
#include "uuid_text.hpp"

#include <array>
#include <cstdint>

namespace kuv::http::detail {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whole UTF-8 character that starts at `i`, so the message shows it as the client wrote it.
std::string_view char_at(std::string_view s, std::size_t i) {
    auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; a stray continuation byte counts as one, and substr() stops
    // at the end of a cut-off character.
    std::size_t n = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 1;
    return s.substr(i, n);
}

}  // namespace

std::expected<platform::Uuid, std::string> parse_uuid_text(std::string_view text) {
    std::string_view inner = text;
    std::size_t offset = 0;
    bool plain = false;
    if (inner.starts_with("urn:uuid:")) {
        inner.remove_prefix(9);
        offset = 9;
    } else if (inner.size() >= 2 && inner.front() == '{' && inner.back() == '}') {
        inner = inner.substr(1, inner.size() - 2);
        offset = 1;
    } else {
        plain = true;
    }

    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '-' && hex_value(inner[i]) < 0) {
            // The position counts bytes from 1 in the text as given: in "{12g}" the "g" has index
            // 2 and offset 1, so it is reported at 4.
            return std::unexpected("invalid character: found `" + std::string(char_at(inner, i)) +
                                   "` at " + std::to_string(offset + i + 1));
        }
    }

    std::string digits;
    if (plain && inner.find('-') == std::string_view::npos) {
        if (inner.size() != 32) {
            return std::unexpected("invalid length: expected length 32 for simple format, found " +
                                   std::to_string(inner.size()));
        }
        digits = inner;
    } else {
        constexpr std::array<std::size_t, 5> kGroupLengths{8, 4, 4, 4, 12};
        std::array<std::string_view, 5> groups;
        std::size_t count = 0;
        std::string_view rest = inner;
        for (;;) {
            auto dash = rest.find('-');
            // Counting goes on past five groups so the message gives the real number, while the
            // array is not written beyond its end.
            if (count < groups.size()) groups[count] = rest.substr(0, dash);
            ++count;
            if (dash == std::string_view::npos) break;
            rest.remove_prefix(dash + 1);
        }
        if (count != 5) {
            return std::unexpected("invalid group count: expected 5, found " +
                                   std::to_string(count));
        }
        for (std::size_t g = 0; g < 5; ++g) {
            if (groups[g].size() != kGroupLengths[g]) {
                return std::unexpected("invalid group length in group " + std::to_string(g) +
                                       ": expected " + std::to_string(kGroupLengths[g]) +
                                       ", found " + std::to_string(groups[g].size()));
            }
            digits += groups[g];
        }
    }

    // By now `digits` holds exactly 32 hex digits, 8+4+4+4+12 in the hyphenated case, so
    // hex_value() cannot return -1 here. Each pair makes a byte: "1f" is 1 * 16 + 15 = 31.
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        bytes[i] =
            static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
    }
    return platform::Uuid(bytes);
}

}  // namespace kuv::http::detail
