#include "kuv/platform/uuid.hpp"

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"

namespace kuv::platform {
Uuid Uuid::new_v4() {
    std::array<std::uint8_t, 16> b{};
    fill_random(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hex_value(text[i]);
        int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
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
