#pragma once
// The one rule of answers held for their readers, which is every answer of a caller: its text
// counts in the caller's share of the answer memory (answer_memory.hpp) from its first byte until
// the connection is done with it, sent or its client gone. A list is admitted before its rows are
// read (answer_admission.hpp); a read that does not fit gives up what it read and waits for room
// without holding a pool thread (it runs again once another answer gives memory back, for at most
// kAnswerMemoryWait), and is then answered 503 with Retry-After and the JSON error body. A read
// that could never fit (a row larger than a caller's share) is a 500 that names `answer_share`,
// at once: no wait changes it. The answer of a write is counted, never refused: the write is done.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/answer_memory.hpp"
#include "kuv/api/state.hpp"
#include "kuv/http/request.hpp"
#include "kuv/http/response.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api {

// 503, "Retry-After" and the JSON error body with kAnswersBusyMessage.
http::Response answers_busy();

// The wait of a read of `bytes` that did not fit for `holder`, which first waited at `since`: it
// resumes once the read may fit (AnswerMemory::when_room) or kAnswerMemoryWait after `since`,
// whichever comes first, holding no thread meanwhile (as http::run_again_when arranges); none once
// that time has passed, or where nothing can time the wait (no pool or no executor: tests of the
// handlers alone). `bytes` must be able to fit (AnswerMemory::may_fit).
std::optional<http::RunAgain> room_wait(const AppState& state, const AnswerHolder& holder,
                                        std::size_t bytes,
                                        std::chrono::steady_clock::time_point since,
                                        const boost::asio::any_io_executor& executor);
// The answer to such a read of a request: it runs again once room_wait resumes it, timed from
// when it first waited; none once it may wait no more.
std::optional<http::Response> wait_for_room(const AppState& state, const AnswerHolder& holder,
                                            std::size_t bytes, const http::Request& request);
// The same, answers_busy() where it waits no more.
http::Response wait_for_answer_room(const AppState& state, const AnswerHolder& holder,
                                    std::size_t bytes, const http::Request& request);

// A caller's answer made whole (its own `body`), kept with its hold until the connection has sent
// it. A read's answer that does not fit waits or is busy as wait_for_answer_room says; a write's
// is counted unchecked. An answer whose body the pump holds already (shared, a file, a stream)
// as it is.
http::Response held_whole_answer(const AppState& state, const AnswerHolder& holder,
                                 const http::Request& request, http::Response response);

}  // namespace kuv::api
