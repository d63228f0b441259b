#include "kuv/platform/json/query_reader.hpp"

#include <limits>

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/json/uuid_field.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::json::detail {
namespace {

std::string decode_component(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && platform::hex_value(text[i + 1]) >= 0 &&
                   platform::hex_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(platform::hex_value(text[i + 1]) << 4 |
                                              platform::hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);  // a "%" without two hexadecimal digits stays as it is
        }
    }
    return platform::utf8_lossy(bytes);
}

// Decimal digits with an optional sign, stopping at the first fault in reading order.
template <class I>
std::optional<std::string> parse_integer(std::string_view text, I& out) {
    if (text.empty()) return "cannot parse integer from empty string";
    bool negative = false;
    if (text[0] == '+' || (std::is_signed_v<I> && text[0] == '-')) {
        if (text.size() == 1) return "invalid digit found in string";
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    I value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return "invalid digit found in string";
        I digit = static_cast<I>(c - '0');
        bool overflow = __builtin_mul_overflow(value, I{10}, &value) ||
                        (negative ? __builtin_sub_overflow(value, digit, &value)
                                  : __builtin_add_overflow(value, digit, &value));
        if (overflow)
            return negative ? "number too small to fit in target type"
                            : "number too large to fit in target type";
    }
    out = value;
    return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!text.empty()) {
        std::size_t end = text.find('&');
        std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        pairs.emplace_back(decode_component(key), decode_component(value));
    }
    return pairs;
}

std::optional<std::string> convert(std::string_view text, std::string& out) {
    out = std::string(text);
    return std::nullopt;
}

std::optional<std::string> convert(std::string_view text, platform::Uuid& out) {
    auto uuid = parse_uuid_field(text);
    if (!uuid) return "UUID parsing failed: " + uuid.error();
    out = *uuid;
    return std::nullopt;
}

std::optional<std::string> convert(std::string_view text, std::int32_t& out) {
    return parse_integer(text, out);
}

std::optional<std::string> convert(std::string_view text, std::int64_t& out) {
    return parse_integer(text, out);
}

std::optional<std::string> convert(std::string_view text, std::uint64_t& out) {
    return parse_integer(text, out);
}

}  // namespace kuv::json::detail
