#include "kuv/api/streamed_answer.hpp"

#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kuv/api/request_log.hpp"
#include "kuv/http/body_stream.hpp"
#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/log.hpp"

namespace kuv::api {
namespace {

// Text kept for a reader is counted by its size: the room its string did not take goes back.
void fit(std::string& text) {
    if (text.capacity() - text.size() > text.size() / 8) text.shrink_to_fit();
}

// Makes the pieces after the head on the blocking pool, one run at a time, whenever the
// connection has taken what waited, has sent all it took, or the answer must end. What the answer
// keeps is the text waiting to be taken and the piece the connection took last, which it holds
// until it takes again (it has sent it by then).
struct Pump : std::enable_shared_from_this<Pump> {
    Pump(const AppState& state, AnswerPieces p, http::BodyWriter w, std::shared_ptr<AnswerLoad> l)
        : blocking(state.blocking),
          key(platform::BlockingPool::task_key()),
          pieces(std::move(p)),
          writer(std::move(w)),
          load(std::move(l)) {}

    // Runs fill() on the pool, or again after the run under way.
    void schedule() {
        {
            std::lock_guard lock(mutex);
            if (running) {
                again = true;
                return;
            }
            running = true;
        }
        try {
            // For the answer's caller, in its share: none of its tasks waits there for the
            // memory these pieces give back (a list that does not fit waits off the pool,
            // held_answer.hpp), so they wait behind its other tasks only.
            blocking->post(key, [self = shared_from_this()] { self->run(); });
        } catch (const std::exception& e) {
            platform::log_for()->error("streamed answer stopped: {}", e.what());
            writer.abort();
        }
    }

    void run() {
        for (;;) {
            fill();
            std::lock_guard lock(mutex);
            if (!again) {
                running = false;
                return;
            }
            again = false;
        }
    }

    // Waits for the connection to take some of what waits.
    void arm() {
        writer.when_taken([self = shared_from_this()] { self->schedule(); });
    }

    void fill() {
        while (writer.is_open()) {  // closed once the client went
            const bool end_now = ending.load();
            const std::size_t handed = writer.held();
            const std::size_t kept = handed + writer.waiting();
            load->keep_text(kept);
            if (!end_now && writer.waiting() >= kAhead) return arm();
            if (room && !end_now) {
                // The next piece waits for room others hold: first for this answer's own text to
                // be taken, which gives back all but the room kept for its text, then for theirs.
                if (writer.waiting() > 0) return arm();
                if (handed > 0) {
                    writer.when_wanted([self = shared_from_this()] { self->schedule(); });
                    return;
                }
                auto wait = std::move(*room);
                room.reset();
                wait([self = shared_from_this()] { self->schedule(); });
                return;
            }
            room.reset();  // an answer that must end makes its pieces now
            if (end_now || !load->room_for_text(kept + kPieceMost)) {
                // The share has no room for more text of its caller's: go on once this answer's
                // own text is taken, which the room kept for its text then holds.
                if (!end_now && writer.waiting() > 0) return arm();
                if (!end_now && handed > 0) {
                    writer.when_wanted([self = shared_from_this()] { self->schedule(); });
                    return;
                }
                // Nothing of it waits: one piece, within the room admitted for its text where
                // it has one, or past it for an answer whose work is done, or to end it.
                load->keep_text(kept + kPieceMost);
            }
            std::string piece;
            piece.reserve(kPieceMost);  // what a piece takes at most, in one allocation
            ApiResult<bool> more = false;
            try {
                more = pieces.next(piece);
            } catch (const std::exception& e) {
                // The body must end, broken, rather than leave the client waiting on it.
                platform::log_for()->error("streamed answer failed: {}", e.what());
                writer.abort();
                return;
            }
            if (!more) {
                if (!load->ended()) log_failed_page("streamed answer", more.error());
                writer.abort();
                return;
            }
            if (*more && pieces.room_wait) room = pieces.room_wait();
            fit(piece);
            writer.write(std::move(piece));
            if (!*more) {
                load->made_all();
                load->keep_text(writer.held() + writer.waiting());
                writer.close();
                return;
            }
        }
    }

    std::shared_ptr<platform::BlockingPool> blocking;
    std::string key;  // the caller's, from the handler's own task
    AnswerPieces pieces;
    http::BodyWriter writer;
    std::shared_ptr<AnswerLoad> load;
    std::optional<http::RunAgain> room;  // the wait the next piece needs first
    std::atomic<bool> ending{false};
    std::mutex mutex;
    bool running = false, again = false;
};

// A whole answer's text with the load that counts it, kept by the response until it is sent.
struct LoadedText {
    std::string text;
    std::shared_ptr<AnswerLoad> load;
};

}  // namespace

ApiResult<http::Response> pump_answer(const AppState& state, AnswerPieces pieces,
                                      std::shared_ptr<AnswerLoad> load) {
    // Without a blocking pool to continue on (tests of the handlers alone), everything is whole.
    const bool alone = !state.blocking;
    const std::size_t whole = alone ? std::numeric_limits<std::size_t>::max() : pieces.whole;
    std::string head;
    if (pieces.expected > 0) head.reserve(std::min(pieces.expected, whole) + kPieceMost);
    bool more = true;
    std::optional<http::RunAgain> room;
    while (more && !room && head.size() < whole) {
        if (!alone && !load->room_for_text(head.size() + kPieceMost)) {
            // The caller's share has no room for more: the rest as the reader takes it. An
            // answer admitted no room (its work is done) makes its first piece all the same.
            if (!head.empty() || load->admitted()) break;
            load->keep_text(kPieceMost);
        }
        auto r = pieces.next(head);
        if (!r) return std::unexpected(r.error());
        more = *r;
        // A piece that waits for room: the head goes as it is, giving back what the reader takes,
        // and the pump makes the piece once it may.
        if (more && pieces.room_wait) room = pieces.room_wait();
    }
    fit(head);
    load->keep_text(head.size());
    if (!more && pieces.chunked) {
        load->made_all();
        auto streamed = http::stream_response(http::Status::ok, pieces.content_type);
        streamed.writer.keep(load);
        streamed.writer.write(std::move(head));
        streamed.writer.close();
        return std::move(streamed.response);
    }
    if (!more) {
        load->made_all();
        auto held = std::make_shared<LoadedText>(LoadedText{std::move(head), std::move(load)});
        http::Response r = http::json_response(http::Status::ok, {});
        r.headers.set(http::beast_http::field::content_type, pieces.content_type);
        r.shared = http::SharedBody{held->text, held};
        return r;
    }
    if (pieces.streaming) pieces.streaming();
    auto streamed = http::stream_response(http::Status::ok, pieces.content_type);
    streamed.writer.keep(load);
    auto pump = std::make_shared<Pump>(state, std::move(pieces), streamed.writer, load);
    pump->room = std::move(room);
    // The first text goes as it is; the pump makes the rest.
    streamed.writer.write(std::move(head));
    if (LiveStream* live = load->live()) {
        live->on_end([weak = std::weak_ptr<Pump>(pump), face = pump->pieces.face] {
            auto self = weak.lock();
            if (!self) return;
            if (face == AnswerFace::rest) {
                self->writer.abort();  // cut now, whatever the pump is doing
                return;
            }
            self->ending = true;
            self->schedule();
        });
    }
    pump->schedule();
    return std::move(streamed.response);
}

}  // namespace kuv::api
