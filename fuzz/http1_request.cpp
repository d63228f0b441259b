// Bytes from a client into one connection: protocol detection, then the HTTP/1.1 loop (parsing,
// keep-alive, 100-continue, refusals, streamed answers, WebSocket upgrades).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "connection_driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kuv::fuzz::connection_driver().exchange({}, {reinterpret_cast<const char*>(data), size});
    return 0;
}
