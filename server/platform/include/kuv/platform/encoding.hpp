#pragma once
// Standard Base64 (RFC 4648, with padding), lowercase hexadecimal and decimal digits.
#include <optional>
#include <string>
#include <string_view>

#include "kuv/platform/bytes.hpp"

namespace kuv::platform {

std::string base64_encode(ByteView data);
// Strict: the standard alphabet, padding required, no whitespace.
std::optional<Bytes> base64_decode(std::string_view text);

// Unpadded base64url (RFC 4648 §5), as JWTs use.
std::string base64url_encode(ByteView data);
std::optional<Bytes> base64url_decode(std::string_view text);

std::string hex_encode(ByteView data);
// The value of one hexadecimal digit of either case, or -1.
int hex_value(char c);
// Whether `c` is an ASCII decimal digit, whatever the locale (unlike std::isdigit).
constexpr bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}
// Either letter case; odd length or a non-hex digit gives nothing.
std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace kuv::platform
