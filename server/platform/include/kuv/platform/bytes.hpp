#pragma once
// Byte buffers as passed between layers: owned `Bytes`, borrowed `ByteView`.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kuv::platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string to_string(ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes to_bytes(std::string_view s) {
    auto v = as_bytes(s);
    return {v.begin(), v.end()};
}

}  // namespace kuv::platform
