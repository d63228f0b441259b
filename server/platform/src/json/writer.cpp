#include "kuv/platform/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kuv/platform/json/number_text.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::json {

std::string write_json(const nlohmann::json& value) {
    std::string out;
    detail::write_json(out, value);
    return out;
}

void append_string(std::string& out, std::string_view text) {
    detail::write_string(out, text);
}

void append_string_part(std::string& out, std::string_view text) {
    detail::write_string_part(out, text);
}

void append_string_part_in_string(std::string& out, std::string_view text) {
    detail::write_string_part_in_string(out, text);
}

void append_json(std::string& out, const nlohmann::ordered_json& value) {
    detail::write_json(out, value);
}

}  // namespace kuv::json

namespace kuv::json::detail {

namespace {

// True when one of the eight bytes at p must be escaped: below U+0020, a quote or a backslash.
// A borrow may mark the wrong byte of a word, never a word without such a byte, and the caller
// then looks at the bytes one by one.
bool word_needs_escape(const char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    auto has_zero_byte = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return (below_space | has_zero_byte(word ^ (ones * '"')) |
            has_zero_byte(word ^ (ones * '\\'))) != 0;
}

// What each byte becomes inside a JSON string (itself, a two-byte escape or \u00xx), and inside
// a JSON string that holds that string's JSON (indented JSON carried as the text of a string):
// the escape escaped again, so a quote is \\\" and a line end \\n.
struct Escapes {
    std::uint8_t size[256];
    char bytes[256][8];
};

constexpr Escapes escape_once() {
    constexpr char digits[] = "0123456789abcdef";
    Escapes e{};
    for (int b = 0; b < 256; ++b) {
        if (b < 0x20) {
            e.size[b] = 6;
            const char u[] = {'\\', 'u', '0', '0', digits[b >> 4], digits[b & 0xF]};
            for (int k = 0; k < 6; ++k) e.bytes[b][k] = u[k];
        } else {
            e.size[b] = 1;
            e.bytes[b][0] = static_cast<char>(b);
        }
    }
    for (auto [byte, letter] : {std::pair{'"', '"'},
                                {'\\', '\\'},
                                {'\b', 'b'},
                                {'\t', 't'},
                                {'\n', 'n'},
                                {'\f', 'f'},
                                {'\r', 'r'}}) {
        const auto b = static_cast<unsigned char>(byte);
        e.size[b] = 2;
        e.bytes[b][0] = '\\';
        e.bytes[b][1] = letter;
    }
    return e;
}

constexpr Escapes kOnce = escape_once();

constexpr Escapes escape_twice() {
    Escapes e{};
    for (int b = 0; b < 256; ++b) {
        std::uint8_t size = 0;
        for (int k = 0; k < kOnce.size[b]; ++k) {
            const auto c = static_cast<unsigned char>(kOnce.bytes[b][k]);
            for (int j = 0; j < kOnce.size[c]; ++j) e.bytes[b][size++] = kOnce.bytes[c][j];
        }
        e.size[b] = size;
    }
    return e;
}

constexpr Escapes kTwice = escape_twice();

// Calls clean(i) for each word of eight bytes at i with nothing to escape and each(i) for every
// other byte of text[from..], in order. A word that has a byte to escape is taken byte by byte and
// the next test is a whole word on: in indented JSON nearly every word has a quote or a line end.
// A byte passes both escapes unchanged or neither, so one test serves both.
template <class Clean, class Each>
void scan_escapes(std::string_view text, std::size_t from, Clean clean, Each each) {
    const char* p = text.data();
    std::size_t i = from;
    for (; text.size() - i >= 8; i += 8) {
        if (!word_needs_escape(p + i)) {
            clean(i);
            continue;
        }
        for (std::size_t k = i; k < i + 8; ++k) each(k);
    }
    for (; i < text.size(); ++i) each(i);
}

// The bytes of text[from..] as they are written escaped.
std::size_t escaped_size(std::string_view text, std::size_t from, const Escapes& escapes) {
    std::size_t size = 0;
    scan_escapes(
        text, from, [&](std::size_t) { size += 8; },
        [&](std::size_t k) { size += escapes.size[static_cast<unsigned char>(text[k])]; });
    return size;
}

// Writes text[from..], escaped, at `to`; returns the end.
char* write_escaped(std::string_view text, std::size_t from, char* to, const Escapes& escapes) {
    scan_escapes(
        text, from,
        [&](std::size_t i) {
            std::memcpy(to, text.data() + i, 8);
            to += 8;
        },
        [&](std::size_t k) {
            const auto byte = static_cast<unsigned char>(text[k]);
            const std::size_t size = escapes.size[byte];
            if (size == 1) {
                *to++ = static_cast<char>(byte);
            } else {
                std::memcpy(to, escapes.bytes[byte], size);
                to += size;
            }
        });
    return to;
}

// Writes text between `quote`s, escaped.
void write_quoted(std::string& out, std::string_view text, std::string_view quote,
                  const Escapes& escapes) {
    // Text from storage is not checked on the way in; ill-formed bytes must not reach a client
    // as invalid JSON.
    std::string checked;
    if (!platform::is_valid_utf8(text)) {
        checked = platform::utf8_lossy(text);
        text = checked;
    }
    // Most texts need no escape: found eight bytes at a time, they go out in one append.
    // Otherwise the escaped size is counted and the text written into room made once.
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (n - i >= 8 && !word_needs_escape(p + i)) i += 8;
    while (i < n && escapes.size[static_cast<unsigned char>(p[i])] == 1) ++i;
    if (i == n) {
        out += quote;
        out.append(p, n);
        out += quote;
        return;
    }
    const std::size_t at = out.size();
    const std::size_t size = at + 2 * quote.size() + i + escaped_size(text, i, escapes);
    out.resize_and_overwrite(size, [&](char* d, std::size_t) {
        d += at;
        d = std::copy(quote.begin(), quote.end(), d);
        std::memcpy(d, p, i);
        d = write_escaped(text, i, d + i, escapes);
        std::copy(quote.begin(), quote.end(), d);
        return size;
    });
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    char buf[24];  // 20 digits and a sign at most
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    write_quoted(out, text, "\"", kOnce);
}

void write_string_part(std::string& out, std::string_view text) {
    write_quoted(out, text, "", kOnce);
}

void write_string_part_in_string(std::string& out, std::string_view text) {
    write_quoted(out, text, "", kTwice);
}

void write_string_in_string(std::string& out, std::string_view text) {
    write_quoted(out, text, "\\\"", kTwice);
}

void write_f64(std::string& out, double value) {
    if (!std::isfinite(value))
        out += "null";
    else
        out += format_f64(value);
}

void write_f32(std::string& out, float value) {
    if (!std::isfinite(value))
        out += "null";
    else
        out += format_f32(value);
}

void write_integer(std::string& out, std::int64_t value) {
    append_integer(out, value);
}

void write_integer(std::string& out, std::uint64_t value) {
    append_integer(out, value);
}

void reserve_like_first(std::string& out, std::size_t first_size, std::size_t count) {
    // A first element far longer than the others must not claim memory the answer never uses;
    // past this, the answer grows as strings do.
    constexpr std::size_t most_ahead = std::size_t{16} << 20;
    if (count < 2) return;
    // A quarter more than the first element suggests, for the longer texts of the others.
    std::size_t rest = (first_size + 1) * (count - 1);
    out.reserve(out.size() + std::min(rest + rest / 4 + 1, most_ahead));
}

void write_generic_f64(std::string& out, double value) {
    // The generic value's own notation ("1e+20", "1e-05"), which differs from format_f64 far
    // from 1.
    out += nlohmann::json(value).dump();
}

void new_line(std::string& out, std::size_t depth) {
    out.push_back('\n');
    out.append(2 * depth, ' ');
}

void new_line_in_string(std::string& out, std::size_t depth) {
    out += "\\n";
    out.append(2 * depth, ' ');
}

template <class Json>
void write_generic(std::string& out, const Json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::boolean:
            out += value.template get<bool>() ? "true" : "false";
            return;
        case Type::number_integer:
            write_integer(out, value.template get<std::int64_t>());
            return;
        case Type::number_unsigned:
            write_integer(out, value.template get<std::uint64_t>());
            return;
        case Type::number_float:
            write_f64(out, value.template get<double>());
            return;
        case Type::string:
            write_string(out, value.template get_ref<const std::string&>());
            return;
        case Type::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                write_generic(out, element);
            }
            out.push_back(']');
            return;
        }
        case Type::object: {
            // nlohmann::json keeps members in a std::map of std::string, which orders names
            // by their bytes (as unsigned values), the order answers must have;
            // nlohmann::ordered_json keeps them as they were put in.
            out.push_back('{');
            bool first = true;
            for (const auto& [name, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, name);
                out.push_back(':');
                write_generic(out, member);
            }
            out.push_back('}');
            return;
        }
        case Type::null:
        case Type::binary:
        case Type::discarded:
            break;
    }
    out += "null";
}

void write_json(std::string& out, const nlohmann::json& value) {
    write_generic(out, value);
}

void write_json(std::string& out, const nlohmann::ordered_json& value) {
    write_generic(out, value);
}

}  // namespace kuv::json::detail
