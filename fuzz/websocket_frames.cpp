// WebSocket frames from a client after an accepted upgrade, into an echoing session: masking,
// fragmentation, control frames, close codes, sizes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "connection_driver.hpp"

namespace {

constexpr std::string_view kUpgrade =
    "GET /ws HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "Connection: Upgrade\r\n"
    "Upgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kuv::fuzz::connection_driver().exchange(kUpgrade, {reinterpret_cast<const char*>(data), size});
    return 0;
}
