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

bool needs_escape(unsigned char byte) {
    return byte < 0x20 || byte == '"' || byte == '\\';
}

void append_escape(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            const char hex[] = {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 0xF]};
            out.append(hex, sizeof hex);
        }
    }
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    char buf[24];  // 20 digits and a sign at most
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    // Text from storage is not checked on the way in; ill-formed bytes must not reach a client
    // as invalid JSON.
    std::string checked;
    if (!platform::is_valid_utf8(text)) {
        checked = platform::utf8_lossy(text);
        text = checked;
    }
    // Runs of bytes that need no escape go out in one append each.
    const char* p = text.data();
    const std::size_t n = text.size();
    // A long text (a tool's whole answer) gets its room at once, with a quarter more for escapes,
    // rather than by doublings, each a copy onto freshly faulted pages.
    constexpr std::size_t long_text = 4096;
    if (n >= long_text) out.reserve(out.size() + n + n / 4 + 2);
    std::size_t run = 0;
    std::size_t i = 0;
    out.push_back('"');
    while (i < n) {
        if (n - i >= 8 && !word_needs_escape(p + i)) {
            i += 8;
        } else if (!needs_escape(static_cast<unsigned char>(p[i]))) {
            ++i;
        } else {
            out.append(p + run, i - run);
            append_escape(out, static_cast<unsigned char>(p[i]));
            run = ++i;
        }
    }
    out.append(p + run, n - run);
    out.push_back('"');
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
