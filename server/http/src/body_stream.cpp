/*
 * Carries the body of a streamed answer from a producer to the consumer that sends it, with one
 * mutex guarding the state they share. Writes queue chunks and wake the consumer through the
 * callback given to attach(); take() moves out no more than the room it is given, then runs the
 * producer's stored callbacks, which may write again. The body ends by a close, by an abort that
 * drops what is queued, or by the consumer abandoning it, and later writes return false.
 */
#include "kuv/http/body_stream.hpp"

#include <algorithm>
#include <utility>

#include "stream_state.hpp"

namespace kuv::http {

namespace detail {

bool StreamState::write(std::string_view chunk) {
    return write(std::string(chunk));
}

bool StreamState::write(std::string&& chunk) {
    std::lock_guard lock(mutex_);
    if (gone_ || closed_) return false;
    wanted_ = false;
    if (!chunk.empty()) {
        waiting_ += chunk.size();
        pending_.push_back(std::move(chunk));
    }
    // An empty chunk queues nothing, yet it uses up a noted want and wakes the consumer.
    signal();
    return true;
}

void StreamState::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    signal();
}

void StreamState::abort() {
    std::lock_guard lock(mutex_);
    // After a close this does nothing, so chunks already queued are still delivered and the body
    // does not count as broken.
    if (closed_) return;
    closed_ = true;
    broken_ = true;
    drop_pending();
    signal();
}

bool StreamState::is_open() const {
    std::lock_guard lock(mutex_);
    return !gone_ && !closed_;
}

bool StreamState::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t StreamState::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::size_t StreamState::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

// Runs `f` at once when nothing is queued, otherwise at the next take(), even if that one leaves
// bytes behind. Once the consumer is gone, `f` is dropped unrun.
void StreamState::when_taken(std::move_only_function<void()> f) {
    {
        std::lock_guard lock(mutex_);
        if (gone_) return;
        if (waiting_ > 0) {
            taken_ = std::move(f);
            return;
        }
    }
    f();
}

void StreamState::when_wanted(std::move_only_function<void()> f) {
    {
        std::lock_guard lock(mutex_);
        if (gone_) return;
        // wanted_ remembers a take() that came up empty with no callback stored; it serves one
        // callback, and a write cancels it.
        if (!wanted_) {
            on_wanted_ = std::move(f);
            return;
        }
        wanted_ = false;
    }
    f();
}

void StreamState::keep(std::shared_ptr<const void> owner) {
    std::lock_guard lock(mutex_);
    kept_ = std::move(owner);
}

void StreamState::attach(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
    // Chunks queued before this call cause no wake-up by themselves; the next signal() does.
    signalled_ = false;
}

std::size_t StreamState::room() const {
    std::lock_guard lock(mutex_);
    return room_;
}

StreamState::Chunk StreamState::take(std::size_t room) {
    Chunk c;
    std::move_only_function<void()> taken, wanted;
    {
        std::lock_guard lock(mutex_);
        room_ = room;
        if (waiting_ > 0 && front_from_ == 0 && pending_.front().size() == waiting_ &&
            waiting_ <= room) {
            c.data = std::move(pending_.front());  // one chunk taken whole: no copy
            pending_.clear();
        } else if (waiting_ > 0) {
            c.data.reserve(std::min(room, waiting_));
            // With chunks of 5 and 10 bytes and room for 8, this takes 5 and 3, leaving
            // front_from_ at 3 and 7 bytes waiting; the next call resumes there.
            while (!pending_.empty() && c.data.size() < room) {
                std::string& front = pending_.front();
                const std::size_t n = std::min(front.size() - front_from_, room - c.data.size());
                c.data.append(front, front_from_, n);
                front_from_ += n;
                if (front_from_ < front.size()) break;
                pending_.pop_front();
                front_from_ = 0;
            }
        }
        waiting_ -= c.data.size();
        held_ = c.data.size();
        c.finished = closed_ && waiting_ == 0;
        c.broken = broken_;
        // Cleared under the lock that covered the queue, so a write that comes after this take
        // wakes the consumer again.
        signalled_ = false;
        taken = std::move(taken_);
        if (c.data.empty() && !closed_) {
            wanted = std::move(on_wanted_);
            wanted_ = !wanted;
        }
    }
    // Outside the lock: they may write again.
    if (taken) taken();
    if (wanted) wanted();
    return c;
}

void StreamState::abandon() {
    std::unique_lock lock(mutex_);
    gone_ = true;
    drop_pending();
    notify_ = nullptr;
    // They may hold the last writer, whose end takes the lock.
    auto dropped = std::move(taken_);
    auto dropped_wanted = std::move(on_wanted_);
    // Explicit because the two locals are destroyed before `lock`, which would otherwise still
    // hold the mutex.
    lock.unlock();
}

void StreamState::drop_pending() {
    pending_ = {};  // its room too
    front_from_ = 0;
    waiting_ = 0;
}

void StreamState::signal() {
    // One wake-up per take() is enough: the consumer takes what it has room for, and asks again
    // once it has room.
    if (signalled_ || !notify_) return;
    signalled_ = true;
    // Runs with the mutex held, so the callback must not call back into this state; in return,
    // none is running once abandon() has returned.
    notify_();
}

}  // namespace detail

// The last copy of a writer closes the body, so a producer that forgets close() still ends it.
struct BodyWriter::Producer {
    std::shared_ptr<detail::StreamState> state;
    ~Producer() { state->close(); }
};

bool BodyWriter::write(std::string_view chunk) const {
    return producer_ && producer_->state->write(chunk);
}

bool BodyWriter::write(std::string&& chunk) const {
    return producer_ && producer_->state->write(std::move(chunk));
}

void BodyWriter::close() const {
    if (producer_) producer_->state->close();
}

void BodyWriter::abort() const {
    if (producer_) producer_->state->abort();
}

bool BodyWriter::is_open() const {
    return producer_ && producer_->state->is_open();
}

std::size_t BodyWriter::waiting() const {
    return producer_ ? producer_->state->waiting() : 0;
}

std::size_t BodyWriter::held() const {
    return producer_ ? producer_->state->held() : 0;
}

void BodyWriter::when_taken(std::move_only_function<void()> f) const {
    if (producer_) producer_->state->when_taken(std::move(f));
}

void BodyWriter::when_wanted(std::move_only_function<void()> f) const {
    if (producer_) producer_->state->when_wanted(std::move(f));
}

void BodyWriter::keep(std::shared_ptr<const void> owner) const {
    if (producer_) producer_->state->keep(std::move(owner));
}

StreamedResponse stream_response(Status status, std::string_view content_type) {
    auto state = std::make_shared<detail::StreamState>();
    StreamedResponse s;
    s.response.status = status;
    s.response.headers.set(beast_http::field::content_type, content_type);
    // The response holds the state but not the Producer, so it does not keep the body open once
    // the writers are gone.
    s.response.stream = state;
    s.writer = BodyWriter(std::make_shared<BodyWriter::Producer>(state));
    return s;
}

}  // namespace kuv::http
