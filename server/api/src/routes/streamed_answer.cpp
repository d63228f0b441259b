#include "routes/streamed_answer.hpp"

#include <exception>
#include <limits>
#include <memory>
#include <string>

#include "kuv/http/body_stream.hpp"
#include "kuv/platform/log.hpp"

namespace kuv::api {
namespace {

// Makes the pieces after the head while less than `kAhead` bytes wait to be sent, then again on
// the blocking pool once the connection has taken them.
struct Pump : std::enable_shared_from_this<Pump> {
    // Made by the handler on the pool, so the pieces are posted for the same caller.
    Pump(const AppState& state, NextPiece n, http::BodyWriter w)
        : blocking(state.blocking),
          key(platform::BlockingPool::task_key()),
          next(std::move(n)),
          writer(std::move(w)) {}

    void arm() {
        writer.when_taken([self = shared_from_this()] {
            try {
                self->blocking->post(self->key, [self] { self->fill(); });
            } catch (const std::exception& e) {
                platform::log_for()->error("streamed answer stopped: {}", e.what());
            }
        });
    }

    void fill() {
        while (writer.is_open()) {  // closed once the client went
            std::string piece;
            auto more = next(piece);
            if (!more) {
                platform::log_for()->error("streamed answer cut short: {}", more.error().display());
                writer.abort();
                return;
            }
            writer.write(std::move(piece));
            if (!*more) {
                writer.close();
                return;
            }
            if (writer.waiting() >= kAhead) return arm();
        }
    }

    std::shared_ptr<platform::BlockingPool> blocking;
    std::string key;
    NextPiece next;
    http::BodyWriter writer;
};

}  // namespace

HandlerResult streamed_answer(const AppState& state, NextPiece next, std::size_t whole) {
    // Without a blocking pool to continue on (tests of the handlers alone), everything is whole.
    if (!state.blocking) whole = std::numeric_limits<std::size_t>::max();
    std::string head;
    bool more = true;
    while (more && head.size() < whole) {
        auto r = next(head);
        if (!r) return reject(r.error());
        more = *r;
    }
    if (!more) return http::json_response(http::Status::ok, std::move(head));
    auto streamed = http::stream_response(http::Status::ok, "application/json");
    streamed.writer.write(std::move(head));
    auto pump = std::make_shared<Pump>(state, std::move(next), streamed.writer);
    pump->arm();
    return std::move(streamed.response);
}

}  // namespace kuv::api
