#include "kuv/platform/json/uuid_field.hpp"

#include <array>
#include <cstdint>
#include "kuv/platform/encoding.hpp"

namespace kuv::json {
namespace {

// Length in bytes of the UTF-8 sequence that starts with this byte (1 for stray bytes).
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::expected<platform::Uuid, std::string> parse_uuid_field(std::string_view text) {
    // Braces or the prefix come off whatever the length, so a wrapped id of the wrong shape is
    // told what is wrong with its groups; positions still count in the whole string.
    std::string_view body = text;
    std::size_t offset = 0;
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        body = text.substr(1, text.size() - 2);
        offset = 1;
    } else if (text.starts_with("urn:uuid:")) {
        body = text.substr(9);
        offset = 9;
    }

    std::size_t hyphens = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '-') {
            ++hyphens;
        } else if (platform::hex_value(c) < 0) {
            std::size_t n = utf8_length(static_cast<unsigned char>(c));
            std::string found(body.substr(i, n));
            return std::unexpected("invalid character: found `" + found + "` at " +
                                   std::to_string(offset + i + 1));
        }
    }

    if (hyphens == 0 && offset == 0) {
        if (body.size() != 32)
            return std::unexpected("invalid length: expected length 32 for simple format, found " +
                                   std::to_string(body.size()));
    } else {
        if (hyphens != 4)
            return std::unexpected("invalid group count: expected 5, found " +
                                   std::to_string(hyphens + 1));
        static constexpr std::array<std::size_t, 5> expected{8, 4, 4, 4, 12};
        std::size_t group = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= body.size(); ++i) {
            if (i < body.size() && body[i] != '-') continue;
            if (i - start != expected[group])
                return std::unexpected("invalid group length in group " + std::to_string(group) +
                                       ": expected " + std::to_string(expected[group]) +
                                       ", found " + std::to_string(i - start));
            ++group;
            start = i + 1;
        }
    }

    std::array<std::uint8_t, 16> bytes{};
    std::size_t out = 0;
    int high = -1;
    for (char c : body) {
        if (c == '-') continue;
        if (high < 0) {
            high = platform::hex_value(c);
        } else {
            bytes[out++] = static_cast<std::uint8_t>(high << 4 | platform::hex_value(c));
            high = -1;
        }
    }
    return platform::Uuid(bytes);
}

}  // namespace kuv::json
