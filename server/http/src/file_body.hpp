#pragma once
// The body of a file answer (Response::file) as the connection sends it: a stream of the file's
// length, read on the blocking pool one piece at a time (of at most what the connection could
// send at once, see StreamState::room), each only once the connection wants more than it has. So an
// answer holds one piece of its file however slowly the peer takes it, none while an HTTP/2 peer
// keeps the stream's window shut, and a descriptor only while a piece is read. A read that fails
// (the file was replaced or removed since it was looked at) ends the stream short: the connection
// then cuts the answer off, so that the peer never takes it for the whole.
#include <cstddef>
#include <memory>

#include "connection.hpp"
#include "kuv/platform/file_read.hpp"
#include "kuv/platform/limits.hpp"
#include "stream_state.hpp"

namespace kuv::http::detail {

inline constexpr std::size_t kFilePiece = platform::kDefaultLimits.file_piece;
// The smallest piece read for a consumer that has less room than a whole piece.
inline constexpr std::size_t kFileLeastPiece = platform::kDefaultLimits.file_least_piece;

std::shared_ptr<StreamState> stream_file(ServerContext& ctx,
                                         std::shared_ptr<const platform::FileAtPath> file);

}  // namespace kuv::http::detail
