#pragma once
// The answer to a board's note list: one JSON array, whole when the board fits in one page, else
// streamed a page at a time as the client takes it (chunked over HTTP/1.1), with the same bytes.
#include "kuv/api/handler.hpp"
#include "kuv/api/ops/note_listing.hpp"

namespace kuv::api {

HandlerResult note_list_answer(const AppState& state, ops::NoteListing listing);

}  // namespace kuv::api
