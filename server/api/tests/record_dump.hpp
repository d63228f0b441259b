#pragma once
// Test helper: any described record (request records included, whose UUID fields the writer
// does not write) as one line of text, so read results compare as strings; and a table of reads
// with the texts they must give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/platform/json/number_text.hpp"
#include "kuv/platform/json/record.hpp"

namespace kuv::api::testing {

template <class T>
void dump_value(std::string& out, const T& value) {
    using namespace kuv::json;
    if constexpr (std::is_same_v<T, platform::Uuid>) {
        out += value.to_string();
    } else if constexpr (std::is_same_v<T, std::string>) {
        out += '"' + value + '"';
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value))
            out += value > 0 ? "inf" : value < 0 ? "-inf" : "nan";
        else if constexpr (std::is_same_v<T, float>)
            out += format_f32(value);
        else
            out += format_f64(value);
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(value);
    } else if constexpr (is_optional_v<T>) {
        if (value)
            dump_value(out, *value);
        else
            out += "none";
    } else if constexpr (is_vector_v<T>) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ',';
            dump_value(out, value[i]);
        }
        out += ']';
    } else {
        static constexpr auto description = T::describe();
        out += '{';
        for_each_field(description, [&](const auto& f, std::size_t i) {
            if (i) out += ',';
            out += std::string(f.name) + '=';
            dump_value(out, value.*f.member);
            return true;
        });
        out += '}';
    }
}

template <class T>
std::string dump(const T& value) {
    std::string out;
    dump_value(out, value);
    return out;
}

// "syntax: <text>" / "data: <text>" for a refusal, the dump of the record otherwise.
template <class T>
std::string read_body_text(std::string_view body) {
    auto r = kuv::json::read_body<T>(body);
    if (!r)
        return std::string(r.error().category == kuv::json::ErrorCategory::Syntax ? "syntax: "
                                                                                  : "data: ") +
               r.error().text();
    return dump(*r);
}

// "query: <message>" for a refusal, the dump of the record otherwise.
template <class T>
std::string read_query_text(std::string_view query) {
    auto r = kuv::json::read_query<T>(query);
    if (!r) return "query: " + r.error();
    return dump(*r);
}

// One input, the reader that reads it (`read_body_text<T>`, `read_query_text<T>` or one of a
// test's own) and the text it must give.
struct ReadCase {
    std::string (*read)(std::string_view);
    const char* input;
    const char* expected;
};

inline void run(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << "input: " << c.input;
}

}  // namespace kuv::api::testing
