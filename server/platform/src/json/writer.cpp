#include "kuv/platform/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "kuv/platform/json/number_text.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::json {

std::string write_json(const nlohmann::json& value) {
    std::string out;
    detail::write_json(out, value);
    return out;
}

}  // namespace kuv::json

namespace kuv::json::detail {

void write_string(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    // Text from storage is not checked on the way in; ill-formed bytes must not reach a client
    // as invalid JSON.
    std::string checked;
    if (!platform::is_valid_utf8(text)) {
        checked = platform::utf8_lossy(text);
        text = checked;
    }
    out.push_back('"');
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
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
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(digits[byte >> 4]);
                    out.push_back(digits[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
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
    out += std::to_string(value);
}

void write_integer(std::string& out, std::uint64_t value) {
    out += std::to_string(value);
}

void write_json(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Type::number_integer:
            write_integer(out, value.get<std::int64_t>());
            return;
        case Type::number_unsigned:
            write_integer(out, value.get<std::uint64_t>());
            return;
        case Type::number_float:
            write_f64(out, value.get<double>());
            return;
        case Type::string:
            write_string(out, value.get_ref<const std::string&>());
            return;
        case Type::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                write_json(out, element);
            }
            out.push_back(']');
            return;
        }
        case Type::object: {
            // nlohmann::json keeps members in a std::map of std::string, which orders names
            // by their bytes (as unsigned values), the order answers must have.
            out.push_back('{');
            bool first = true;
            for (const auto& [name, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, name);
                out.push_back(':');
                write_json(out, member);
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

}  // namespace kuv::json::detail
