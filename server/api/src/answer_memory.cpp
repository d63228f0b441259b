#include "kuv/api/answer_memory.hpp"

#include <utility>

namespace kuv::api {

AnswerMemory::Hold& AnswerMemory::Hold::operator=(Hold&& o) noexcept {
    if (this != &o) {
        release();
        memory_ = std::move(o.memory_);
        holder_ = std::move(o.holder_);
        bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
}

void AnswerMemory::Hold::release() {
    if (memory_) memory_->give_back(holder_, bytes_);
    memory_.reset();
    bytes_ = 0;
}

std::optional<AnswerMemory::Hold> AnswerMemory::take(const std::string& holder, std::size_t bytes) {
    Hold hold;
    if (bytes < kWholeAnswerRows) return hold;
    std::lock_guard lock(mutex_);
    auto it = by_holder_.find(holder);
    const std::size_t own = it == by_holder_.end() ? 0 : it->second;
    const bool fits =
        used_ == 0 || (used_ + bytes <= total_ && (own == 0 || own + bytes <= total_ / 4));
    if (!fits) return std::nullopt;
    used_ += bytes;
    if (it == by_holder_.end()) {
        by_holder_.emplace(holder, bytes);
    } else {
        it->second += bytes;
    }
    hold.memory_ = shared_from_this();
    hold.holder_ = holder;
    hold.bytes_ = bytes;
    return hold;
}

void AnswerMemory::give_back(const std::string& holder, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    auto it = by_holder_.find(holder);
    if (it == by_holder_.end()) return;
    it->second -= bytes;
    if (it->second == 0) by_holder_.erase(it);
}

}  // namespace kuv::api
