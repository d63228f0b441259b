#include "transport/request_answers.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "kuv/api/auth.hpp"
#include "kuv/api/held_answer.hpp"
#include "rpc_codes.hpp"

namespace kuv::mcp {

RpcAnswer answer_request(const McpServer& server, std::string_view method, std::string_view params,
                         const CallerContext& caller) {
    try {
        return server.dispatch_request(method, params, caller);
    } catch (const std::exception& e) {
        return RpcAnswer::error(rpc_code::kInternalError, e.what());
    }
}

std::optional<http::RunAgain> list_room_wait(const api::AppState& state,
                                             const api::AnswerAdmission& admission,
                                             std::size_t held,
                                             std::chrono::steady_clock::time_point since,
                                             const boost::asio::any_io_executor& executor) {
    const std::size_t refused = admission.refused();
    if (refused == 0 || !state.answer_memory->may_fit(refused)) return std::nullopt;
    return api::room_wait(state, admission.holder(), refused - std::min(refused, held), since,
                          executor);
}

BatchAnswers::BatchAnswers(McpServer server, std::shared_ptr<const api::AppState> state,
                           const CallerContext& caller, std::vector<Request> requests,
                           boost::asio::any_io_executor executor, std::function<void()> done)
    : server_(std::move(server)),
      state_(std::move(state)),
      admission_(*state_, api_caller(caller)),
      caller_(caller),
      requests_(std::move(requests)),
      executor_(std::move(executor)),
      done_(std::move(done)) {
    caller_.answers = &admission_;
    // Registered before any call is made, so that a deletion of the caller's device from now on
    // ends the reply: its lists' pages and the calls not yet made see it.
    admission_.watch();
}

BatchAnswers::~BatchAnswers() {
    end();
}

void BatchAnswers::end() {
    if (auto done = std::exchange(done_, nullptr)) done();
}

std::vector<std::string> BatchAnswers::ids() const {
    std::vector<std::string> ids;
    ids.reserve(requests_.size());
    for (const Request& r : requests_) ids.push_back(r.id);
    return ids;
}

std::optional<RpcAnswer> BatchAnswers::refusal(bool streamed) {
    if (admission_.load()->ended())
        return RpcAnswer::error(rpc_code::kInternalError, api::ApiError::unauthorized().display());
    if (!streamed || checked_) return std::nullopt;
    // A deletion that committed between the request's token check and the registration is seen
    // here; one after it, by the registration.
    auto admitted = state_->pool.run(api::require_admitted, api_caller(caller_));
    if (!admitted) return RpcAnswer::error(rpc_code::kInternalError, admitted.error().display());
    checked_ = true;
    return std::nullopt;
}

ReplyPieces::Made BatchAnswers::answer(std::size_t at, bool streamed) {
    const Request& r = requests_[at];
    admission_.next_request();
    auto refused = refusal(streamed);
    // Made once the text of the answers before it holds no more than the room a list keeps for
    // its text, the connection having taken the rest: what it asks of its caller's share is then
    // what it would ask alone, so that a list that fits alone is never refused as one that could
    // never fit.
    if (!refused && admission_.load()->text() > api::kTextRoom)
        return http::RunAgain([](auto resume) { resume(); });
    RpcAnswer answered =
        refused ? std::move(*refused) : answer_request(server_, r.method, r.params, caller_);
    const auto now = std::chrono::steady_clock::now();
    if (auto wait = list_room_wait(*state_, admission_, admission_.load()->held(),
                                   waiting_since_.value_or(now), executor_)) {
        if (!waiting_since_) waiting_since_ = now;
        return std::move(*wait);
    }
    waiting_since_.reset();
    if (at + 1 == requests_.size()) end();
    return answered;
}

}  // namespace kuv::mcp
