/*
 * Converts bytes to and from base64, base64url and hex text. Both base64 forms share one encoder
 * and one decoder, and differ in the alphabet and in padding, which the standard form writes and
 * requires and the URL form leaves out. Decoders return nullopt for malformed text, while empty
 * text gives an empty byte string.
 */
#include "kuv/platform/encoding.hpp"

#include <array>

namespace kuv::platform {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(ByteView data, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes. 4D 61 6E gives 19, 22, 5, 46,
        // which is "TWFu".
        std::uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = data.size() - i;
    if (rest == 1) {
        // The missing low bits stay zero, as the decoder demands: 4D alone gives 19 and 16, so
        // "TQ" before padding.
        std::uint32_t v = data[i] << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t v = data[i] << 16 | data[i + 1] << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        if (pad) out += '=';
    }
    return out;
}

// Inverts an alphabet. Characters outside it map to -1, and that includes '='.
std::array<int, 256> table(const char* alphabet) {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}

// Decodes unpadded groups; `text` must already have its padding removed.
std::optional<Bytes> decode(std::string_view text, const std::array<int, 256>& t) {
    // One character beyond whole groups carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = t[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Old bits are never cleared; they shift out at the top, and only the lowest `bits` bits
        // are still pending. "TQ" makes 19 * 64 + 16 = 1232; shifted right by 4 that is 77, or 4D,
        // with four zero bits left over.
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits & 0xFF));
        }
    }
    // Non-canonical trailing bits are refused, so each byte string has one text form.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string base64_encode(ByteView data) {
    return encode(data, kStd, true);
}

// The length is checked with padding still on, so "TQ" is refused and "TQ==" accepted. At most two
// '=' are stripped; a further one reaches the table and fails there.
std::optional<Bytes> base64_decode(std::string_view text) {
    static const auto t = table(kStd);
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    while (pad < 2 && text.size() > pad && text[text.size() - 1 - pad] == '=') ++pad;
    return decode(text.substr(0, text.size() - pad), t);
}

std::string base64url_encode(ByteView data) {
    return encode(data, kUrl, false);
}

std::optional<Bytes> base64url_decode(std::string_view text) {
    static const auto t = table(kUrl);
    return decode(text, t);
}

std::string hex_encode(ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes both letter cases, so unlike base64 one byte string can have several text forms.
std::optional<Bytes> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace kuv::platform
