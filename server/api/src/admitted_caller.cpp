/*
 * Counts an answer against identity and network, or identity alone without a network.
 */
#include "kuv/api/admitted_caller.hpp"

namespace kuv::api {

AnswerHolder answer_holder(const Caller& caller) {
    if (caller.network.empty()) return AnswerHolder::alone(caller.identity);
    return {caller.identity, caller.network};
}

}  // namespace kuv::api
