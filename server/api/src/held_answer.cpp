/*
 * Counts the text of whole answers against a shared answer memory for as long as a response keeps
 * it. held_whole_answer asks for room for the body; when it gets none, the request is set to run
 * again once there is room or its waiting time is over. A request that cannot wait, or has waited
 * long enough, gets a 503 with a Retry-After header instead. The deadline counts from
 * waiting_since() when the request has one, so running again does not extend it.
 */
#include "kuv/api/held_answer.hpp"

#include <chrono>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "kuv/api/handler.hpp"
#include "kuv/api/records/error_records.hpp"
#include "kuv/api/request_log.hpp"
#include "kuv/platform/json/record.hpp"

namespace kuv::api {
namespace {

// A whole answer's text with the hold that counts it, kept by the response until it is sent.
struct HeldText {
    std::string text;
    AnswerMemory::Hold hold;
};

}  // namespace

http::Response answers_busy() {
    ApiErrorResponse body;
    body.message = std::string(kAnswersBusyMessage);
    http::Response r = http::json_response(http::Status::service_unavailable, json::write(body));
    r.headers.set(http::beast_http::field::retry_after, std::to_string(kAnswerRetryAfter.count()));
    return r;
}

http::Response wait_for_answer_room(const AppState& state, const AnswerHolder& holder,
                                    std::size_t bytes, const http::Request& request) {
    auto wait = wait_for_room(state, holder, bytes, request);
    return wait ? std::move(*wait) : answers_busy();
}

std::optional<http::RunAgain> room_wait(const AppState& state, const AnswerHolder& holder,
                                        std::size_t bytes,
                                        std::chrono::steady_clock::time_point since,
                                        const boost::asio::any_io_executor& executor) {
    const auto until = since + kAnswerMemoryWait;
    // Gives no wait once the deadline is reached, even exactly, or when there is no executor for
    // the timer to run on; wait_for_answer_room turns that into the busy answer.
    if (std::chrono::steady_clock::now() >= until || !state.blocking || !executor)
        return std::nullopt;
    // Woken by the room or at the end of the wait, whichever comes first; what resumes then reads
    // again, and is answered busy if it still does not fit.
    return [memory = state.answer_memory, holder, bytes, until, executor](auto resume) {
        auto wake = std::make_shared<AnswerMemory::Wake>(std::move(resume));
        auto timer = std::make_shared<boost::asio::steady_timer>(executor, until);
        // The handler holds the timer as well as the wake, because destroying a steady_timer
        // cancels its wait. The wake is shared with when_room, so either side can fire it.
        timer->async_wait([wake, timer](const boost::system::error_code&) { wake->fire(); });
        memory->when_room(holder, bytes, std::move(wake));
    };
}

std::optional<http::Response> wait_for_room(const AppState& state, const AnswerHolder& holder,
                                            std::size_t bytes, const http::Request& request) {
    auto wait = room_wait(state, holder, bytes,
                          request.waiting_since().value_or(std::chrono::steady_clock::now()),
                          request.executor());
    if (!wait) return std::nullopt;
    return http::run_again_when(std::move(*wait));
}

http::Response held_whole_answer(const AppState& state, const AnswerHolder& holder,
                                 const http::Request& request, http::Response response) {
    if (response.shared || response.file || response.stream || response.again ||
        response.body.empty())
        return response;
    const bool read =
        request.method() == http::Method::get || request.method() == http::Method::head;
    const std::size_t bytes = response.body.size();
    // A method other than GET or HEAD has done its work by now, and waiting would run it again, so
    // it asks for 0 bytes and is forced to its real size below. A GET with a 5000-byte body asks
    // for all 5000 here.
    auto hold = state.answer_memory->take(holder, read ? bytes : 0);
    if (!hold) {
        // Waiting is only worthwhile if may_fit accepts the size; otherwise the request fails at
        // once as an internal error.
        if (!state.answer_memory->may_fit(bytes)) {
            log_internal_answer(request, kWholeAnswerShareMessage);
            return error_response(ApiError::internal(std::string(kWholeAnswerShareMessage)));
        }
        return wait_for_answer_room(state, holder, bytes, request);
    }
    if (!read) hold->force_to(bytes);
    auto held = std::make_shared<HeldText>(HeldText{std::move(response.body), std::move(*hold)});
    // A moved-from string has unspecified contents, so it is cleared to leave the shared body as
    // the only text.
    response.body.clear();
    response.shared = http::SharedBody{held->text, held};
    return response;
}

}  // namespace kuv::api
