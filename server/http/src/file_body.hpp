#pragma once
// The body of a file answer (Response::file) as the connection sends it: a stream of the file's
// length, read on the blocking pool one piece at a time, each only once the connection wants more
// than it has: an answer holds one piece of its file however slowly the peer takes it (and none
// while an HTTP/2 peer keeps the stream's window shut). A read error, or a file that ends before
// its length, ends the stream short: the connection then cuts the answer off, so the peer never
// takes it for the whole.
#include <cstddef>
#include <memory>

#include "connection.hpp"
#include "kuv/platform/file_read.hpp"
#include "stream_state.hpp"

namespace kuv::http::detail {

inline constexpr std::size_t kFilePiece = 64 * 1024;

std::shared_ptr<StreamState> stream_file(ServerContext& ctx,
                                         std::shared_ptr<const platform::ReadOnlyFile> file);

}  // namespace kuv::http::detail
