#pragma once
// The one rule of answers held for their readers, which is every answer of a caller: its text
// counts in the caller's share of the answer memory (answer_memory.hpp) from its first byte until
// the connection is done with it, sent or its client gone. A list is admitted before its rows are
// read (answer_admission.hpp); a read that does not fit is answered as its refusal says
// (answer_refusal.hpp): it gives up what it read and waits for room without holding a pool
// thread, then is answered 503 with Retry-After and the JSON error body, or, where no wait could
// make it fit, 500 naming `answer_share` at once. The answer of a write is counted, never
// refused: the write is done.
#include "kuv/api/answer_memory.hpp"
#include "kuv/api/answer_refusal.hpp"
#include "kuv/api/state.hpp"
#include "kuv/http/request.hpp"
#include "kuv/http/response.hpp"

namespace kuv::api {

// 503, "Retry-After" and the JSON error body with kAnswersBusyMessage.
http::Response answers_busy();

// The answer to a request whose read was refused so: the 500 of a refusal no wait changes
// (logged, as every 500 is), else the request runs again once the refusal's wait resumes it,
// timed from when it first waited, and is answers_busy() once it may wait no more.
http::Response refused_answer(const AnswerRefusal& refusal, const http::Request& request);

// A caller's answer made whole (its own `body`), kept with its hold until the connection has sent
// it. A read's answer that does not fit is answered as refused_answer says; a write's is counted
// unchecked. An answer whose body the pump holds already (shared, a file, a stream) as it is.
http::Response held_whole_answer(const AppState& state, const AnswerHolder& holder,
                                 const http::Request& request, http::Response response);

}  // namespace kuv::api
