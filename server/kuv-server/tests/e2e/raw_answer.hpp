#pragma once
// Reading raw HTTP/1.1 answers that a test took off its own socket.
#include <string>

namespace kuv::testing {

// The status code of the first answer in `raw` ("HTTP/1.1 400 ..."), or 0.
inline int status_of(const std::string& raw) {
    if (raw.size() < 12 || !raw.starts_with("HTTP/1.")) return 0;
    return std::stoi(raw.substr(9, 3));
}

}  // namespace kuv::testing
