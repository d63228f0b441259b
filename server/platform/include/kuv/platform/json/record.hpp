#pragma once
// The JSON edge of the API records: reading request bodies and query texts into described
// records, writing response records, and their OpenAPI component schemas. How a record
// declares itself is in describe.hpp.
#include <expected>
#include <string>
#include <string_view>

#include "kuv/platform/json/body_reader.hpp"
#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/json/json_reader.hpp"
#include "kuv/platform/json/query_reader.hpp"
#include "kuv/platform/json/read_error.hpp"
#include "kuv/platform/json/schema.hpp"
#include "kuv/platform/json/writer.hpp"

namespace kuv::json {

// T is a record or a std::vector of records. Reads the first JSON value of the body; what
// follows it is not examined.
template <class T>
std::expected<T, ReadError> read_body(std::string_view body) {
    JsonReader reader(body);
    T out{};
    if (auto status = detail::read_value(reader, out); !status)
        return std::unexpected(std::move(status.error()));
    return out;
}

// Like read_body, but the text must hold nothing after the value except whitespace (for JSON
// documents such as a tool's output, rather than request bodies).
template <class T>
std::expected<T, ReadError> read_document(std::string_view text) {
    JsonReader reader(text);
    T out{};
    if (auto status = detail::read_value(reader, out); !status)
        return std::unexpected(std::move(status.error()));
    if (auto status = reader.end_document(); !status)
        return std::unexpected(std::move(status.error()));
    return out;
}

// The query text is what follows "?" in the URL (empty when there is none).
template <class T>
std::expected<T, std::string> read_query(std::string_view query) {
    return detail::read_query_record<T>(query);
}

// Appends the compact JSON of a response record or a std::vector of them to `out`, with no
// text of its own on the way: a list writes each record so.
template <class T>
void append(std::string& out, const T& value) {
    detail::write_value(out, value);
}

// Appends the compact JSON of a response record with a slot for each long member that `slots`
// asks for (slots.hpp).
template <Record T>
void append(std::string& out, const T& value, Slots<T>& slots) {
    detail::write_record(out, value, &slots);
}

// Compact JSON of a response record or a std::vector of them.
template <class T>
std::string write(const T& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace kuv::json
