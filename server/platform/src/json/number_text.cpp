#include "kuv/platform/json/number_text.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace kuv::json {
namespace {

// `scientific` is std::to_chars' shortest scientific form, such as "-1.2345e+02".
std::string lay_out(std::string_view scientific) {
    std::string out;
    if (scientific.front() == '-') {
        out.push_back('-');
        scientific.remove_prefix(1);
    }
    std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

    // The value is 0.digits * 10^kk.
    int length = static_cast<int>(digits.size());
    int kk = exponent + 1;
    if (kk >= length && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

template <class F>
std::string format(F value) {
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return lay_out(std::string_view(buffer, result.ptr));
}

}  // namespace

std::string format_f64(double value) {
    return format(value);
}
std::string format_f32(float value) {
    return format(value);
}

}  // namespace kuv::json
