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

void AnswerMemory::Hold::resize(std::size_t bytes) {
    if (!memory_ || bytes == bytes_) return;
    memory_->change(holder_, bytes_, bytes);
    bytes_ = bytes;
}

void AnswerMemory::Hold::release() {
    if (memory_) memory_->change(holder_, bytes_, 0);
    memory_.reset();
    bytes_ = 0;
}

bool AnswerMemory::fits(const std::string& holder, std::size_t bytes) const {
    auto it = by_holder_.find(holder);
    const std::size_t own = it == by_holder_.end() ? 0 : it->second;
    return used_ == 0 || (used_ + bytes <= total_ && (own == 0 || own + bytes <= total_ / 4));
}

std::optional<AnswerMemory::Hold> AnswerMemory::take(const std::string& holder, std::size_t bytes) {
    Hold hold;
    if (bytes < kUncountedAnswerBytes) return hold;
    std::lock_guard lock(mutex_);
    if (!fits(holder, bytes)) return std::nullopt;
    used_ += bytes;
    by_holder_[holder] += bytes;
    hold.memory_ = shared_from_this();
    hold.holder_ = holder;
    hold.bytes_ = bytes;
    return hold;
}

bool AnswerMemory::wait_for_room(const std::string& holder, std::size_t bytes,
                                 std::chrono::steady_clock::time_point until) {
    if (bytes < kUncountedAnswerBytes) return true;
    std::unique_lock lock(mutex_);
    return given_back_.wait_until(lock, until, [&] { return fits(holder, bytes); });
}

void AnswerMemory::change(const std::string& holder, std::size_t from, std::size_t to) {
    {
        std::lock_guard lock(mutex_);
        used_ = used_ - from + to;
        auto it = by_holder_.try_emplace(holder, 0).first;
        it->second = it->second - from + to;
        if (it->second == 0) by_holder_.erase(it);
    }
    if (to < from) given_back_.notify_all();
}

}  // namespace kuv::api
