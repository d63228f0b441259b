#pragma once
// A streaming reader over one JSON text that stops at the first fault. It reads what a record
// asks for, value by value, and reports a fault with its message, the position where reading
// stopped (" at line L column C", the column being the bytes of that line read so far) and the
// path of the value being read. Nothing after the first value is examined.
//
// Positions follow two rules: a fault found in bytes already taken is reported after them; a
// fault in the byte only looked at (an unexpected character) counts that byte as read too.
// One reader per text; not for sharing between threads.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/platform/json/read_error.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::json {

using Status = std::expected<void, ReadError>;

// A JSON number as read: integers stay exact (a negative one as Signed), the rest is a double.
struct Number {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

struct ReaderOptions {
    // Positioned messages end in " at line L column C" and show a string given in the place of
    // another kind escaped as the REST answers do; bare messages have no position and show it
    // with only its quotes and backslashes escaped.
    bool bare_messages = false;
    // Levels of arrays and objects, counted from where the reader starts, beyond which a
    // passed-over value is refused ("recursion limit exceeded").
    std::size_t max_depth = std::numeric_limits<std::size_t>::max();
};

class JsonReader {
  public:
    explicit JsonReader(std::string_view text, ReaderOptions options = {})
        : text_(text), options_(options) {}

    // Values by kind. `expecting` names the kind in "invalid type: ..., expected {}".
    std::expected<std::string, ReadError> text(std::string_view expecting = "a string");
    std::expected<platform::Uuid, ReadError> uuid();
    std::expected<std::int32_t, ReadError> i32();
    std::expected<std::int64_t, ReadError> i64();
    std::expected<std::uint64_t, ReadError> u64();
    std::expected<double, ReadError> f64();
    std::expected<float, ReadError> f32();
    std::expected<bool, ReadError> boolean();
    // Takes a null if one comes next and says so; an optional field then stays absent.
    std::expected<bool, ReadError> null();
    // Passes over one well-formed value of any shape, within the depth bound.
    Status skip_value();
    // Passes over one value like skip_value and gives its text.
    std::expected<std::string_view, ReadError> raw_value();
    // Reads one object, keeping for each of `names` the text of its last value (none when the
    // name does not occur) and passing over the other members. A value that is not an object is
    // passed over too, and refused as a Data fault "invalid type: ..., expected a map".
    Status members(std::span<const std::string_view> names,
                   std::span<std::optional<std::string_view>> values);

    // A record opens with '{' (members) or '[' (fields by position); gives the one taken.
    std::expected<char, ReadError> begin_record(std::string_view name);
    Status begin_sequence();

    // Object members: whether a further key follows, and if so that key (the colon not yet).
    std::expected<bool, ReadError> next_key(bool& first, std::string& key);
    Status colon();
    // Array elements: whether a further element follows.
    std::expected<bool, ReadError> next_element(bool& first);
    // Takes the closing bracket that next_key or next_element saw.
    void bump() { ++pos_; }
    // A record read from an array ends after its last field; more elements are a syntax fault.
    Status end_positional();
    // A whole document is one value: only whitespace may follow it ("trailing characters").
    Status end_document();

    // A failure of the record as a whole (missing or duplicate field, too short an array):
    // reported after the record's closing bracket when that comes next.
    ReadError record_error(char closer, std::string_view message);

    void push_key(std::string_view key);
    void push_index(std::size_t index);
    void pop_path() { path_.pop_back(); }

  private:
    struct Segment {
        std::string key;
        std::size_t index = 0;
        bool is_index = false;
    };

    std::optional<char> peek();
    ReadError error_at(std::size_t index, ErrorCategory category, std::string_view message) const;
    ReadError syntax_error(std::string_view message) const;
    ReadError peek_syntax_error(std::string_view message) const;
    ReadError data_error(std::string_view message) const;
    ReadError invalid_type(std::string_view expected);
    std::expected<std::string, ReadError> string_value(bool decode);
    Status escape(std::string* out);
    std::expected<std::uint16_t, ReadError> hex4();
    std::expected<Number, ReadError> number(bool evaluate);
    std::expected<Number, ReadError> number_value(std::string_view expecting);
    template <class I>
    std::expected<I, ReadError> integer(std::string_view name);
    Status literal(std::string_view word);

    std::string_view text_;
    ReaderOptions options_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;  // objects open in members()
    std::vector<Segment> path_;
};

}  // namespace kuv::json
