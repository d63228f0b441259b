#pragma once
// The answer to a board's note list, made from the rows the listing read: one JSON array, sent
// whole up to about `kWholeAnswer` bytes, else streamed (routes/streamed_answer.hpp).
#include "kuv/api/handler.hpp"
#include "kuv/api/ops/note_listing.hpp"

namespace kuv::api {

HandlerResult note_list_answer(const AppState& state, ops::NoteListing listing);

}  // namespace kuv::api
