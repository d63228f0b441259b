#include "kuv/platform/json/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/json/number_text.hpp"
#include "kuv/platform/json/uuid_field.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::json {
namespace {

constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";

// A string as bare messages show it: quoted, a backslash before each quote and backslash.
std::string found_plain_string(std::string_view s) {
    std::string out = "string \"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// A string as positioned failure messages show it: quoted, with quotes, backslashes and control
// characters escaped.
std::string found_string(std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "string \"";
    std::size_t bad = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = platform::utf8_sequence(s, i, bad);
        if (n == 0) n = 1;  // the reader hands over valid UTF-8 only
        unsigned char c = static_cast<unsigned char>(s[i]);
        // U+0080..U+009F, the second block of control characters.
        bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || c == 0x7F || c1) {
            unsigned code = c1 ? static_cast<unsigned char>(s[i + 1]) : c;
            out += "\\u{";
            if (code >= 16) out.push_back(digits[code >> 4]);
            out.push_back(digits[code & 0xF]);
            out += "}";
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out += "\"";
    return out;
}

std::string found_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Signed:
            return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float:
            break;
    }
    return "floating point `" + format_f64(n.f) + "`";
}

// Whether a number that does not fit a double is too large (rather than too small):
// its value is 0.d... times 10 to the power worked out here.
bool above_one(std::string_view number) {
    std::size_t i = number.front() == '-' ? 1 : 0;
    long long magnitude = 0;
    bool significant = false;
    for (; i < number.size() && platform::is_decimal_digit(number[i]); ++i) {
        if (number[i] != '0') significant = true;
        if (significant) ++magnitude;
    }
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && platform::is_decimal_digit(number[i]); ++i) {
            if (significant) continue;
            if (number[i] != '0')
                significant = true;
            else
                --magnitude;
        }
    }
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool negative = number[i] == '-';
        if (number[i] == '-' || number[i] == '+') ++i;
        for (; i < number.size(); ++i)
            exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

}  // namespace

std::optional<char> JsonReader::peek() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++pos_;
    }
    return std::nullopt;
}

ReadError JsonReader::error_at(std::size_t index, ErrorCategory category,
                               std::string_view message) const {
    if (options_.bare_messages) return ReadError{category, {}, std::string(message)};
    std::string_view read = text_.substr(0, index);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    std::size_t last_break = read.rfind('\n');
    std::size_t column = last_break == std::string_view::npos ? index : index - last_break - 1;

    std::string path;
    for (const Segment& s : path_) {
        if (s.is_index) {
            path += "[" + std::to_string(s.index) + "]";
        } else {
            if (!path.empty()) path.push_back('.');
            path += s.key;
        }
    }
    return ReadError{category, std::move(path),
                     std::string(message) + " at line " + std::to_string(line) + " column " +
                         std::to_string(column)};
}

ReadError JsonReader::syntax_error(std::string_view message) const {
    return error_at(pos_, ErrorCategory::Syntax, message);
}

ReadError JsonReader::peek_syntax_error(std::string_view message) const {
    return error_at(std::min(pos_ + 1, text_.size()), ErrorCategory::Syntax, message);
}

ReadError JsonReader::data_error(std::string_view message) const {
    return error_at(pos_, ErrorCategory::Data, message);
}

ReadError JsonReader::record_error(char closer, std::string_view message) {
    if (peek() == closer) ++pos_;
    return data_error(message);
}

void JsonReader::push_key(std::string_view key) {
    path_.push_back({std::string(key), 0, false});
}

void JsonReader::push_index(std::size_t index) {
    path_.push_back({{}, index, true});
}

// Describes the value that is there instead of the expected kind. Scalars are read to be
// described (so their own faults come first); arrays and objects are only looked at.
ReadError JsonReader::invalid_type(std::string_view expected) {
    std::optional<char> c = peek();
    std::string found;
    if (c == 'n' || c == 't' || c == 'f') {
        std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
        if (auto s = literal(word); !s) return s.error();
        found = c == 'n' ? "null" : "boolean `" + std::string(word) + "`";
    } else if (c == '"') {
        auto s = string_value(true);
        if (!s) return s.error();
        found = options_.bare_messages ? found_plain_string(*s) : found_string(*s);
    } else if (c == '[') {
        found = "sequence";
    } else if (c == '{') {
        found = "map";
    } else if (c && (*c == '-' || platform::is_decimal_digit(*c))) {
        auto n = number(true);
        if (!n) return n.error();
        found = found_number(*n);
    } else {
        return peek_syntax_error("expected value");
    }
    return data_error("invalid type: " + found + ", expected " + std::string(expected));
}

Status JsonReader::literal(std::string_view word) {
    ++pos_;
    for (char expected : word.substr(1)) {
        if (pos_ == text_.size()) return std::unexpected(syntax_error(eof_value));
        if (text_[pos_++] != expected) return std::unexpected(syntax_error("expected ident"));
    }
    return {};
}

std::expected<std::uint16_t, ReadError> JsonReader::hex4() {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return std::unexpected(syntax_error(eof_string));
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        int v = platform::hex_value(text_[pos_++]);
        if (v < 0) return std::unexpected(syntax_error("invalid escape"));
        n = static_cast<std::uint16_t>(n << 4 | v);
    }
    return n;
}

// After the backslash. With `out` null the escape is only checked, as in a passed-over value,
// where the four digits of \u are all that matters.
Status JsonReader::escape(std::string* out) {
    if (pos_ == text_.size()) return std::unexpected(syntax_error(eof_string));
    char c = text_[pos_++];
    char plain = 0;
    switch (c) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            break;
        default:
            return std::unexpected(syntax_error("invalid escape"));
    }
    if (c != 'u') {
        if (out) out->push_back(plain);
        return {};
    }
    auto high = hex4();
    if (!high) return std::unexpected(high.error());
    if (!out) return {};
    char32_t code = *high;
    if (code >= 0xDC00 && code <= 0xDFFF)
        return std::unexpected(syntax_error("lone leading surrogate in hex escape"));
    if (code >= 0xD800 && code <= 0xDBFF) {
        // A leading surrogate must be followed at once by the escape of a trailing one.
        for (char next : {'\\', 'u'}) {
            if (pos_ == text_.size()) return std::unexpected(syntax_error(eof_string));
            if (text_[pos_++] != next)
                return std::unexpected(syntax_error("unexpected end of hex escape"));
        }
        auto low = hex4();
        if (!low) return std::unexpected(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF)
            return std::unexpected(syntax_error("lone leading surrogate in hex escape"));
        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    platform::append_utf8(*out, code);
    return {};
}

// At the opening quote. A decoded string must be UTF-8 as a whole, which is checked once the
// closing quote is read; a passed-over one is only checked for its escapes and control bytes.
std::expected<std::string, ReadError> JsonReader::string_value(bool decode) {
    ++pos_;
    std::string out;
    while (true) {
        std::size_t start = pos_;
        while (pos_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (decode) out.append(text_.substr(start, pos_ - start));
        if (pos_ == text_.size()) return std::unexpected(syntax_error(eof_string));
        char c = text_[pos_++];
        if (c == '"') break;
        if (c != '\\')
            return std::unexpected(
                syntax_error("control character (\\u0000-\\u001F) found while parsing a string"));
        if (auto s = escape(decode ? &out : nullptr); !s) return std::unexpected(s.error());
    }
    if (decode && !platform::is_valid_utf8(out))
        return std::unexpected(syntax_error("invalid unicode code point"));
    return out;
}

// At '-' or a digit. Without `evaluate` only the grammar is checked (passed-over values).
std::expected<Number, ReadError> JsonReader::number(bool evaluate) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == text_.size()) return std::unexpected(syntax_error(eof_value));
    auto digit_next = [&] {
        return pos_ < text_.size() && platform::is_decimal_digit(text_[pos_]);
    };

    std::uint64_t value = 0;
    bool overflow = false;
    char first = text_[pos_++];
    if (first == '0') {
        if (digit_next()) return std::unexpected(peek_syntax_error("invalid number"));
    } else if (platform::is_decimal_digit(first)) {
        value = static_cast<std::uint64_t>(first - '0');
        while (digit_next()) {
            auto d = static_cast<std::uint64_t>(text_[pos_++] - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            if (!overflow) value = value * 10 + d;
        }
    } else {
        return std::unexpected(syntax_error("invalid number"));
    }

    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        integral = false;
        if (pos_ == text_.size()) return std::unexpected(syntax_error(eof_value));
        if (!digit_next()) return std::unexpected(peek_syntax_error("invalid number"));
        while (digit_next()) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        integral = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ == text_.size()) return std::unexpected(syntax_error(eof_value));
        if (!platform::is_decimal_digit(text_[pos_++]))
            return std::unexpected(syntax_error("invalid number"));
        while (digit_next()) ++pos_;
    }

    Number n;
    if (!evaluate) return n;
    constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
    if (integral && !overflow && (!negative || value == 0)) {
        n.u = value;
        return n;
    }
    if (integral && !overflow && value <= min_magnitude) {
        n.kind = Number::Kind::Signed;
        n.i = value == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(value);
        return n;
    }
    // Fractions, exponents and integers beyond 64 bits are doubles.
    std::string_view digits = text_.substr(start, pos_ - start);
    n.kind = Number::Kind::Float;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), n.f);
    if (result.ec == std::errc::result_out_of_range) {
        if (above_one(digits)) return std::unexpected(syntax_error("number out of range"));
        n.f = negative ? -0.0 : 0.0;
    }
    return n;
}

std::expected<Number, ReadError> JsonReader::number_value(std::string_view expecting) {
    std::optional<char> c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_value));
    if (*c == '-' || platform::is_decimal_digit(*c)) return number(true);
    return std::unexpected(invalid_type(expecting));
}

std::expected<std::string, ReadError> JsonReader::text(std::string_view expecting) {
    std::optional<char> c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_value));
    if (*c == '"') return string_value(true);
    return std::unexpected(invalid_type(expecting));
}

std::expected<platform::Uuid, ReadError> JsonReader::uuid() {
    auto s = text("a formatted UUID string");
    if (!s) return std::unexpected(s.error());
    auto u = parse_uuid_field(*s);
    if (!u) return std::unexpected(data_error("UUID parsing failed: " + u.error()));
    return *u;
}

namespace {

template <class I>
std::expected<I, std::string> fit(const Number& n, std::string_view name) {
    std::string expected = ", expected " + std::string(name);
    switch (n.kind) {
        case Number::Kind::Unsigned:
            if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return static_cast<I>(n.u);
            return std::unexpected("invalid value: " + found_number(n) + expected);
        case Number::Kind::Signed:
            if constexpr (std::is_signed_v<I>)
                if (n.i >= std::numeric_limits<I>::min()) return static_cast<I>(n.i);
            return std::unexpected("invalid value: " + found_number(n) + expected);
        case Number::Kind::Float:
            break;
    }
    return std::unexpected("invalid type: " + found_number(n) + expected);
}

}  // namespace

template <class I>
std::expected<I, ReadError> JsonReader::integer(std::string_view name) {
    auto n = number_value(name);
    if (!n) return std::unexpected(n.error());
    auto v = fit<I>(*n, name);
    if (!v) return std::unexpected(data_error(v.error()));
    return *v;
}

std::expected<std::int32_t, ReadError> JsonReader::i32() {
    return integer<std::int32_t>("i32");
}
std::expected<std::int64_t, ReadError> JsonReader::i64() {
    return integer<std::int64_t>("i64");
}
std::expected<std::uint64_t, ReadError> JsonReader::u64() {
    return integer<std::uint64_t>("u64");
}

std::expected<double, ReadError> JsonReader::f64() {
    auto n = number_value("f64");
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::Unsigned:
            return static_cast<double>(n->u);
        case Number::Kind::Signed:
            return static_cast<double>(n->i);
        case Number::Kind::Float:
            break;
    }
    return n->f;
}

// Beyond the 32-bit range a value becomes infinite, which the writer shows as null.
std::expected<float, ReadError> JsonReader::f32() {
    auto n = number_value("f32");
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::Unsigned:
            return static_cast<float>(n->u);
        case Number::Kind::Signed:
            return static_cast<float>(n->i);
        case Number::Kind::Float:
            break;
    }
    return static_cast<float>(n->f);
}

std::expected<bool, ReadError> JsonReader::boolean() {
    std::optional<char> c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_value));
    if (*c != 't' && *c != 'f') return std::unexpected(invalid_type("a boolean"));
    if (auto s = literal(*c == 't' ? "true" : "false"); !s) return std::unexpected(s.error());
    return *c == 't';
}

std::expected<bool, ReadError> JsonReader::null() {
    if (peek() != 'n') return false;
    if (auto s = literal("null"); !s) return std::unexpected(s.error());
    return true;
}

std::expected<char, ReadError> JsonReader::begin_record(std::string_view name) {
    std::optional<char> c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_value));
    if (*c == '{' || *c == '[') {
        ++pos_;
        return *c;
    }
    return std::unexpected(invalid_type("struct " + std::string(name)));
}

Status JsonReader::begin_sequence() {
    std::optional<char> c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_value));
    if (*c != '[') return std::unexpected(invalid_type("a sequence"));
    ++pos_;
    return {};
}

std::expected<bool, ReadError> JsonReader::next_key(bool& first, std::string& key) {
    std::optional<char> c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_object));
    if (*c == '}') return false;
    if (first) {
        first = false;
        if (*c != '"') return std::unexpected(peek_syntax_error("key must be a string"));
    } else if (*c == ',') {
        ++pos_;
        c = peek();
        if (!c) return std::unexpected(peek_syntax_error(eof_value));
        if (*c == '}') return std::unexpected(peek_syntax_error("trailing comma"));
        if (*c != '"') return std::unexpected(peek_syntax_error("key must be a string"));
    } else {
        return std::unexpected(peek_syntax_error("expected `,` or `}`"));
    }
    auto s = string_value(true);
    if (!s) return std::unexpected(s.error());
    key = std::move(*s);
    return true;
}

Status JsonReader::colon() {
    std::optional<char> c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_object));
    if (*c != ':') return std::unexpected(peek_syntax_error("expected `:`"));
    ++pos_;
    return {};
}

std::expected<bool, ReadError> JsonReader::next_element(bool& first) {
    std::optional<char> c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_list));
    if (*c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*c != ',') return std::unexpected(peek_syntax_error("expected `,` or `]`"));
    ++pos_;
    c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_value));
    if (*c == ']') return std::unexpected(peek_syntax_error("trailing comma"));
    return true;
}

Status JsonReader::end_positional() {
    std::optional<char> c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_list));
    if (*c == ']') {
        ++pos_;
        return {};
    }
    if (*c == ',') {
        ++pos_;
        if (peek() == ']') return std::unexpected(peek_syntax_error("trailing comma"));
    }
    return std::unexpected(peek_syntax_error("trailing characters"));
}

Status JsonReader::end_document() {
    if (peek()) return std::unexpected(peek_syntax_error("trailing characters"));
    return {};
}

// Iterative, so that nesting depth costs no stack: `open` holds the brackets still open.
Status JsonReader::skip_value() {
    std::string open;
    auto too_deep = [&] { return depth_ + open.size() >= options_.max_depth; };
    auto member_key = [&]() -> Status {
        if (auto s = string_value(false); !s) return std::unexpected(s.error());
        return colon();
    };
    while (true) {
        std::optional<char> c = peek();
        if (!c) return std::unexpected(peek_syntax_error(eof_value));
        bool scalar = true;
        if (*c == 'n' || *c == 't' || *c == 'f') {
            if (auto s = literal(*c == 'n' ? "null" : *c == 't' ? "true" : "false"); !s) return s;
        } else if (*c == '"') {
            if (auto s = string_value(false); !s) return std::unexpected(s.error());
        } else if (*c == '-' || platform::is_decimal_digit(*c)) {
            if (auto n = number(false); !n) return std::unexpected(n.error());
        } else if (*c == '[') {
            if (too_deep()) return std::unexpected(peek_syntax_error("recursion limit exceeded"));
            ++pos_;
            std::optional<char> next = peek();
            if (!next) return std::unexpected(peek_syntax_error(eof_list));
            if (*next == ']') {
                ++pos_;
            } else {
                open.push_back('[');
                scalar = false;
            }
        } else if (*c == '{') {
            if (too_deep()) return std::unexpected(peek_syntax_error("recursion limit exceeded"));
            ++pos_;
            std::optional<char> next = peek();
            if (!next) return std::unexpected(peek_syntax_error(eof_object));
            if (*next == '}') {
                ++pos_;
            } else if (*next == '"') {
                if (auto s = member_key(); !s) return s;
                open.push_back('{');
                scalar = false;
            } else {
                return std::unexpected(peek_syntax_error("key must be a string"));
            }
        } else {
            return std::unexpected(peek_syntax_error("expected value"));
        }
        if (!scalar) continue;

        // A value is complete: close what it completes, up to the next value to read.
        while (true) {
            if (open.empty()) return {};
            std::optional<char> next = peek();
            char closer = open.back() == '[' ? ']' : '}';
            if (!next)
                return std::unexpected(peek_syntax_error(closer == ']' ? eof_list : eof_object));
            if (*next == closer) {
                ++pos_;
                open.pop_back();
                continue;
            }
            if (*next != ',')
                return std::unexpected(peek_syntax_error(closer == ']' ? "expected `,` or `]`"
                                                                       : "expected `,` or `}`"));
            ++pos_;
            next = peek();
            if (!next) return std::unexpected(peek_syntax_error(eof_value));
            if (*next == closer) return std::unexpected(peek_syntax_error("trailing comma"));
            if (closer == '}') {
                if (*next != '"') return std::unexpected(peek_syntax_error("key must be a string"));
                if (auto s = member_key(); !s) return s;
            }
            break;
        }
    }
}

std::expected<std::string_view, ReadError> JsonReader::raw_value() {
    peek();
    const std::size_t start = pos_;
    if (auto s = skip_value(); !s) return std::unexpected(s.error());
    return text_.substr(start, pos_ - start);
}

Status JsonReader::members(std::span<const std::string_view> names,
                           std::span<std::optional<std::string_view>> values) {
    std::optional<char> c = peek();
    if (!c) return std::unexpected(peek_syntax_error(eof_value));
    if (*c == '[') {
        // The whole value first, so that a fault in its text wins over its kind.
        if (auto s = skip_value(); !s) return s;
        return std::unexpected(data_error("invalid type: sequence, expected a map"));
    }
    if (*c != '{') return std::unexpected(invalid_type("a map"));
    if (depth_ >= options_.max_depth)
        return std::unexpected(peek_syntax_error("recursion limit exceeded"));
    ++pos_;
    ++depth_;
    bool first = true;
    std::string key;
    while (true) {
        auto more = next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto s = colon(); !s) return s;
        auto value = raw_value();
        if (!value) return std::unexpected(value.error());
        for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
            if (names[i] == key) values[i] = *value;
    }
    --depth_;
    bump();  // the closing brace
    return {};
}

}  // namespace kuv::json
