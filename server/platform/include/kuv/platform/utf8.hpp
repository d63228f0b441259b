#pragma once
// UTF-8 checks for text from outside: files, tool output, request bodies. Pure functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kuv::platform {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are not one.
// A 0 comes with `bad`, the length of the maximal ill-formed part to replace by U+FFFD.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& bad);

bool is_valid_utf8(std::string_view text);

// Where and how text first fails to be well-formed UTF-8, for messages that say so.
struct Utf8Fault {
    enum class Kind { BadLeadByte, Incomplete, BadSequence };
    std::size_t offset = 0;
    Kind kind = Kind::BadLeadByte;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

// Each ill-formed part becomes U+FFFD, as text from outside must be before it is used as text.
std::string utf8_lossy(std::string_view text);
// The length of text's first part of at least `at_least` bytes (all of it when shorter) that
// ends where a sequence or an ill-formed part does: text cut there reads, part by part through
// utf8_lossy, as it does whole, so that a long text can be written a part at a time.
std::size_t utf8_prefix(std::string_view text, std::size_t at_least);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace kuv::platform
