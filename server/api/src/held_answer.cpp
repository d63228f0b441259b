#include "kuv/api/held_answer.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "kuv/api/answer_load.hpp"
#include "kuv/api/error_response.hpp"
#include "kuv/api/records/error_records.hpp"
#include "kuv/api/request_log.hpp"
#include "kuv/platform/json/record.hpp"

namespace kuv::api {

http::Response answers_busy() {
    ApiErrorResponse body;
    body.message = std::string(kAnswersBusyMessage);
    http::Response r = http::json_response(http::Status::service_unavailable, json::write(body));
    r.headers.set(http::beast_http::field::retry_after, std::to_string(kAnswerRetryAfter.count()));
    return r;
}

http::Response refused_answer(const AnswerRefusal& refusal, const http::Request& request) {
    if (auto never = refusal.never()) {
        log_internal_answer(request, never->display());
        return error_response(*never);
    }
    auto wait = refusal.wait(request.waiting_since().value_or(std::chrono::steady_clock::now()),
                             request.executor());
    if (!wait) return answers_busy();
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
    auto hold = state.answer_memory->take(holder, read ? bytes : 0);
    if (!hold)
        return refused_answer(AnswerRefusal(state, holder, bytes, AnswerRefusal::Of::whole),
                              request);
    if (!read) hold->force_to(bytes);
    response.shared =
        held_text(std::move(response.body), std::make_shared<AnswerLoad>(std::move(*hold)));
    response.body.clear();
    return response;
}

}  // namespace kuv::api
