// HTTP/2 frames after the connection preface, through the server's nghttp2 session: settings,
// headers, bodies, resets, window updates and whatever else a client sends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connection_driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    input.append(reinterpret_cast<const char*>(data), size);
    kuv::fuzz::connection_driver().exchange({}, input);
    return 0;
}
