#pragma once
// The answer to a board's note list, made from the rows the listing read, which are admitted to
// the answer memory as they are read (kuv/api/held_answer.hpp): one JSON array, sent whole up to
// about `kWholeAnswer` bytes, else streamed (kuv/api/streamed_answer.hpp).
#include "kuv/api/handler.hpp"
#include "kuv/http/request.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api {

HandlerResult note_list_answer(const AppState& state, const Caller& caller,
                               const http::Request& request, const platform::Uuid& board_id);

}  // namespace kuv::api
