#include "kuv/api/streamed_answer.hpp"

#include <exception>
#include <limits>
#include <memory>
#include <string>

#include "kuv/api/request_log.hpp"
#include "kuv/http/body_stream.hpp"
#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/log.hpp"

namespace kuv::api {
namespace {

// Makes the pieces after the head while less than `kAhead` bytes wait to be sent, then again on
// the blocking pool once the connection has taken them. Each time, the answer's hold is set to
// what it keeps: the rows not yet made into text, the text not yet taken, and what the connection
// took last, which it holds until it takes again (it has sent it by then).
struct Pump : std::enable_shared_from_this<Pump> {
    Pump(const AppState& state, NextPiece n, http::BodyWriter w, std::shared_ptr<AnswerLoad> l)
        : blocking(state.blocking),
          key(platform::BlockingPool::task_key()),
          next(std::move(n)),
          writer(std::move(w)),
          load(std::move(l)) {}

    void count() {
        if (load) load->hold.resize(load->unmade + writer.waiting() + handed);
    }

    void arm() {
        const std::size_t pending = writer.waiting();  // only this pump writes
        count();
        writer.when_taken([self = shared_from_this(), pending] {
            self->handed = pending;
            try {
                // For the list's caller, in its share: none of its tasks waits there for the
                // memory these pieces give back (a list that does not fit waits off the pool,
                // held_answer.hpp), so they wait behind its other tasks only.
                self->blocking->post(self->key, [self] { self->fill(); });
            } catch (const std::exception& e) {
                platform::log_for()->error("streamed answer stopped: {}", e.what());
            }
        });
    }

    void fill() {
        while (writer.is_open()) {  // closed once the client went
            std::string piece;
            ApiResult<bool> more = false;
            try {
                more = next(piece);
            } catch (const std::exception& e) {
                // The body must end, broken, rather than leave the client waiting on it.
                platform::log_for()->error("streamed answer failed: {}", e.what());
                writer.abort();
                return;
            }
            if (!more) {
                log_failed_page("streamed answer", more.error());
                writer.abort();
                return;
            }
            writer.write(std::move(piece));
            if (!*more) {
                count();  // the last text, held by the body until the connection is done with it
                writer.close();
                return;
            }
            if (writer.waiting() >= kAhead) return arm();
        }
    }

    std::shared_ptr<platform::BlockingPool> blocking;
    std::string key;  // the caller's, from the handler's own task
    NextPiece next;
    http::BodyWriter writer;
    std::shared_ptr<AnswerLoad> load;
    std::size_t handed = 0;
};

// A whole answer's text with the hold that counts it, kept by the response until it is sent.
struct LoadedText {
    std::string text;
    std::shared_ptr<AnswerLoad> load;
};

}  // namespace

HandlerResult streamed_answer(const AppState& state, NextPiece next, std::size_t whole,
                              std::shared_ptr<AnswerLoad> load) {
    // Without a blocking pool to continue on (tests of the handlers alone), everything is whole.
    if (!state.blocking) whole = std::numeric_limits<std::size_t>::max();
    std::string head;
    bool more = true;
    while (more && head.size() < whole) {
        auto r = next(head);
        if (!r) return reject(r.error());
        more = *r;
    }
    if (!more) {
        if (!load) return http::json_response(http::Status::ok, std::move(head));
        // The rows go with `next`; the text waits for the reader, counted.
        load->hold.resize(head.size());
        auto held = std::make_shared<LoadedText>(LoadedText{std::move(head), std::move(load)});
        http::Response r = http::json_response(http::Status::ok, {});
        r.shared = http::SharedBody{held->text, held};
        return r;
    }
    return stream_pieces(state, std::move(head), std::move(next), std::move(load),
                         "application/json");
}

http::Response stream_pieces(const AppState& state, std::string head, NextPiece next,
                             std::shared_ptr<AnswerLoad> load, std::string_view content_type) {
    auto streamed = http::stream_response(http::Status::ok, content_type);
    if (load) streamed.writer.keep(load);
    streamed.writer.write(std::move(head));
    auto pump = std::make_shared<Pump>(state, std::move(next), streamed.writer, std::move(load));
    pump->arm();
    return std::move(streamed.response);
}

}  // namespace kuv::api
