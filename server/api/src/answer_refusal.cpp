/*
 * Describes an answer refused for lack of memory and decides what follows. never gives an error
 * when the size may not fit at all, and wait gives a function that runs the request again once
 * there is room or the time is up. When wait gives nothing, the caller has to answer at once.
 */
#include "kuv/api/answer_refusal.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>

namespace kuv::api {

AnswerRefusal::AnswerRefusal(const AppState& state, AnswerHolder holder, std::size_t asked, Of of,
                             std::size_t held)
    : state_(&state), holder_(std::move(holder)), asked_(asked), held_(held), of_(of) {}

std::optional<AnswerRefusal> AnswerRefusal::of_list(const AppState& state,
                                                    const AnswerAdmission& admission,
                                                    std::size_t held) {
    if (admission.refused() == 0) return std::nullopt;
    return AnswerRefusal(state, admission.holder(), admission.refused(), Of::list, held);
}

std::optional<ApiError> AnswerRefusal::never() const {
    if (state_->answer_memory->may_fit(asked_)) return std::nullopt;
    return ApiError::internal(
        std::string(of_ == Of::list ? kAnswerShareMessage : kWholeAnswerShareMessage));
}

// Only the bytes beyond those already held are waited for: 100 asked with 30 held waits for 70,
// and holding 120 waits for 0.
std::optional<http::RunAgain> AnswerRefusal::wait(
    std::chrono::steady_clock::time_point since,
    const boost::asio::any_io_executor& executor) const {
    // Counted from `since` rather than from this call, so a request run again with the same start
    // gets no extra time.
    const auto until = since + kAnswerMemoryWait;
    if (never() || std::chrono::steady_clock::now() >= until || !state_->blocking || !executor)
        return std::nullopt;
    // Woken by the room or at the end of the wait, whichever comes first; what resumes then reads
    // again, and is answered busy if it still does not fit.
    return [memory = state_->answer_memory, holder = holder_,
            bytes = asked_ - std::min(asked_, held_), until, executor](auto resume) {
        // Shared by the timer and the memory, so whichever comes second finds it fired and does
        // nothing.
        auto wake = std::make_shared<AnswerMemory::Wake>(std::move(resume));
        auto timer = std::make_shared<boost::asio::steady_timer>(executor, until);
        // The handler holds the timer itself: destroying it would cancel the wait and, as the
        // error code is ignored, fire the wake early.
        timer->async_wait([wake, timer](const boost::system::error_code&) { wake->fire(); });
        memory->when_room(holder, bytes, std::move(wake));
    };
}

}  // namespace kuv::api
