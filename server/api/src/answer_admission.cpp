#include "kuv/api/answer_admission.hpp"

namespace kuv::api {

AnswerAdmission::AnswerAdmission(const AppState& state, const Caller& caller)
    : load_(std::make_shared<AnswerLoad>(
          state.answer_memory->take(caller.identity, 0).value_or(AnswerMemory::Hold{}))),
      holder_(caller.identity),
      streams_(state.live_streams),
      identity_(caller.identity_id),
      device_(caller.device_id) {}

AnswerAdmission::AnswerAdmission(const std::shared_ptr<AnswerMemory>& memory,
                                 const std::string& holder)
    : load_(std::make_shared<AnswerLoad>(memory->take(holder, 0).value_or(AnswerMemory::Hold{}))),
      holder_(holder) {}

void AnswerAdmission::watch() {
    if (watched_ || !streams_) return;
    watched_ = true;
    load_->watch(streams_->open(identity_, device_));
}

bool AnswerAdmission::admit(std::size_t bytes) {
    if (load_->admit(bytes)) {
        refused_ = 0;
        return true;
    }
    refused_ = load_->wanted();
    return false;
}

}  // namespace kuv::api
