#pragma once
// The answer to a board's note list, made from the rows the listing read: one JSON array, sent
// whole (with its length) up to about `kWholeAnswer` bytes, else streamed as the client takes it
// (chunked over HTTP/1.1), with the same bytes. The listing holds no connection and no
// transaction while the answer is written.
#include <cstddef>

#include "kuv/api/handler.hpp"
#include "kuv/api/ops/note_listing.hpp"

namespace kuv::api {

inline constexpr std::size_t kWholeAnswer = 1024 * 1024;

HandlerResult note_list_answer(const AppState& state, ops::NoteListing listing);

}  // namespace kuv::api
