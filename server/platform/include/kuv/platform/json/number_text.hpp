#pragma once
// The one float notation of the JSON writer, also used where reader messages show a float:
// the shortest digits that read back as the same value, laid out plainly for magnitudes from
// 1e-5 up to 1e16 ("2.0", "0.001234", "12340000000.0") and with an exponent outside
// ("1e16", "1.5e-7", "1.8446744073709552e19"). Finite values only; the writer handles the rest.
#include <string>

namespace kuv::json {

std::string format_f64(double value);
// Shortest for 32-bit precision, same layout.
std::string format_f32(float value);

}  // namespace kuv::json
