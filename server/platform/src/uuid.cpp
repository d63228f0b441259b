#include "kuv/platform/uuid.hpp"

#include <array>

#include "kuv/platform/crypto.hpp"

namespace kuv::platform {
Uuid Uuid::new_v4() {
    std::array<std::uint8_t, 16> b{};
    fill_random(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

namespace {

// Each character's digit value, 0x10 and above for a character that is none: lists parse two or
// three ids a row, so a digit costs a load and an or, not a chain of compares.
constexpr std::array<std::uint8_t, 256> kDigits = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(0xFF);
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t['a' + c] = static_cast<std::uint8_t>(10 + c);
        t['A' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return t;
}();

// Where each byte's two digits start in the 36 characters.
constexpr std::array<std::uint8_t, 16> kPairs = {0,  2,  4,  6,  9,  11, 14, 16,
                                                 19, 21, 24, 26, 28, 30, 32, 34};

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-')
        return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    std::uint8_t bad = 0;
    for (std::size_t k = 0; k < 16; ++k) {
        const std::uint8_t hi = kDigits[static_cast<unsigned char>(text[kPairs[k]])];
        const std::uint8_t lo = kDigits[static_cast<unsigned char>(text[kPairs[k] + 1])];
        bad |= hi | lo;
        b[k] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0F));
    }
    if (bad & 0xF0) return std::nullopt;
    return Uuid(b);
}

std::string Uuid::to_string() const {
    // Written in place, not appended: a list writes two or three of these per note.
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(36, '-');
    char* out = s.data();
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++out;
        *out++ = digits[bytes_[i] >> 4];
        *out++ = digits[bytes_[i] & 0x0F];
    }
    return s;
}

bool Uuid::is_nil() const {
    for (auto v : bytes_)
        if (v != 0) return false;
    return true;
}

}  // namespace kuv::platform
