/*
 * Ties a caller's answer to its share of the answer memory, and to the live streams of its device
 * once watched.
 */
#include "kuv/api/answer_admission.hpp"

namespace kuv::api {

AnswerHolder answer_holder(const Caller& caller) {
    if (caller.network.empty()) return AnswerHolder::alone(caller.identity);
    return {caller.identity, caller.network};
}

AnswerAdmission::AnswerAdmission(const AppState& state, const Caller& caller)
    : AnswerAdmission(state.answer_memory, answer_holder(caller)) {
    streams_ = state.live_streams;
    identity_ = caller.identity_id;
    device_ = caller.device_id;
}

// Takes zero bytes at first; a refusal leaves an empty hold, so load_ is never null. Without
// streams_, watch() does nothing.
AnswerAdmission::AnswerAdmission(const std::shared_ptr<AnswerMemory>& memory,
                                 const AnswerHolder& holder)
    : load_(std::make_shared<AnswerLoad>(memory->take(holder, 0).value_or(AnswerMemory::Hold{}))),
      holder_(holder) {}

void AnswerAdmission::watch() {
    if (watched_ || !streams_) return;
    watched_ = true;
    load_->watch(streams_->open(identity_, device_));
}

bool AnswerAdmission::admit(std::size_t bytes) {
    refused_ = 0;
    if (load_->admit(bytes)) return true;
    // The whole size the load needed, rows and text already counted included, not just bytes.
    refused_ = load_->wanted();
    return false;
}

}  // namespace kuv::api
