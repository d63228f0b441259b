#include "kuv/platform/uuid_text.hpp"

#include <array>
#include <cstdint>

namespace kuv::platform {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Uuid> from_hex_digits(std::string_view digits) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return Uuid(bytes);
}

}  // namespace

std::optional<Uuid> parse_uuid_text(std::string_view text) {
    constexpr std::string_view urn = "urn:uuid:";
    if (text.size() == 32) return from_hex_digits(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    else if (text.size() == urn.size() + 36 && text.starts_with(urn))
        text = text.substr(urn.size());
    if (text.size() != 36) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place != (text[i] == '-')) return std::nullopt;
        if (!hyphen_place) digits += text[i];
    }
    return from_hex_digits(digits);
}

}  // namespace kuv::platform
