#pragma once
// The bounds of one HTTP/2 connection: the streams it keeps open, its flow-control windows, the
// size of a header field, and the streams a peer may waste, their values the rows of
// kuv/platform/limits.hpp. The connection's other bounds come with the server
// (ConnectionTimeouts, ServerOptions) and with every request (kBodyLimit, kHeaderLimit).
#include <cstddef>
#include <cstdint>

#include "kuv/http/request.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::http::detail::h2 {

inline constexpr auto kMaxConcurrentStreams =
    static_cast<std::uint32_t>(platform::kDefaultLimits.h2_streams);
inline constexpr auto kStreamWindow =
    static_cast<std::uint32_t>(platform::kDefaultLimits.h2_stream_window);
// The library sends a window update once half the window has been given back, so half of it must
// hold a whole body on the upload slot beside the first window of every other stream.
inline constexpr std::size_t kConnectionWindow =
    2 * (kBodyLimit + std::size_t{kMaxConcurrentStreams} * kStreamWindow);
// HPACK counts 32 bytes per field beside its name and value.
inline constexpr std::size_t kFieldOverhead = 32;
// Streams the peer may waste (reset before their answers began, or opened past the limit) ahead
// of the answers it lets begin: more than a client cancelling what it no longer needs comes to,
// far less than a flood of resets.
inline constexpr std::size_t kWastedStreams = platform::kDefaultLimits.h2_wasted_streams;
// Frames taken from the session before they are written: the rest waits in the session.
inline constexpr std::size_t kSendBatch = platform::kDefaultLimits.h2_send_batch;

}  // namespace kuv::http::detail::h2
