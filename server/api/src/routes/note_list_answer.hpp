#pragma once
// The answer to a board's note list: one JSON array, sent whole (with its length) when it fits a
// read-ahead budget of 256 KiB, else streamed a few pages at a time as the client takes them
// (chunked over HTTP/1.1), with the same bytes.
#include "kuv/api/handler.hpp"
#include "kuv/api/ops/note_listing.hpp"

namespace kuv::api {

HandlerResult note_list_answer(const AppState& state, ops::NoteListing listing);

}  // namespace kuv::api
