/*
 * Builds the router that the tests run against, with one small route for each behaviour: plain and
 * large bodies, files, streamed events, WebSockets, a mounted prefix and a fallback. Handlers
 * share gates and counters with the test through the hooks, so a test can hold an answer back, let
 * it go, or learn that a handler has run. A gate is waited on by one side and released by the
 * other, and a wait gives up after a minute so that a forgotten release cannot hang the run.
 */
#include "test_routes.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kuv/http/body_stream.hpp"
#include "kuv/http/extract.hpp"
#include "kuv/http/sse.hpp"

namespace kuv::http::test {

void Gate::release() {
    std::lock_guard lock(state_->mutex);
    // The flag is set under the mutex, so a waiter cannot miss the wake-up between testing it and
    // going to sleep. It stays set, so later waits return at once.
    state_->open = true;
    state_->cv.notify_all();
}

bool Gate::wait() {
    std::unique_lock lock(state_->mutex);
    // Returns the flag's value: true once released, false if 60 seconds pass first. The predicate
    // also covers spurious wake-ups.
    return state_->cv.wait_for(lock, std::chrono::seconds(60), [this] { return state_->open; });
}

Router test_routes(Hooks& hooks) {
    Router r;
    r.get("/hello", [](Request&) { return text_response(Status::ok, "hello"); });
    auto length = [](Request& req) {
        return text_response(Status::ok, "len=" + std::to_string(req.body().size()));
    };
    r.post("/echo", length);
    r.put("/echo", length);
    r.post("/echo-body", [](Request& req) {
        Response res = text_response(Status::ok, req.body());
        res.headers.set(beast_http::field::content_type,
                        req.header("content-type").value_or("none"));
        return res;
    });
    r.get("/things/:id", [](Request& req) {
        auto id = path_uuid(req, "id");
        // On failure the error is itself the response to send, so it is moved out as the answer.
        if (!id) return std::move(id.error());
        return text_response(Status::ok, "id=" + id->to_string());
    });
    // A body given with 204 is never sent.
    r.get("/no-content", [](Request&) { return text_response(Status::no_content, "ignored"); });
    r.get("/throw", [](Request&) -> Response { throw std::runtime_error("boom"); });
    r.get("/slow", [gate = hooks.slow, started = hooks.slow_started](Request&) mutable {
        // Counted before the wait, so a test can see that the request is inside the handler while
        // the gate is still shut.
        ++*started;
        return text_response(gate.wait() ? Status::ok : Status::gateway_timeout, "slow");
    });
    r.get("/big", [](Request&) { return text_response(Status::ok, std::string(8 << 20, 'b')); });
    r.get(
        "/counted",
        [counted = hooks.counted](Request&) {
            ++*counted;
            return text_response(Status::ok, std::string(10 * 1024, 'c'));
        },
        Blocking::never);
    r.get("/file", [](Request& req) {
        std::string_view q = req.query();
        auto cut_at = q.find("&cut=");
        // The first five characters are skipped without being checked. For "path=/tmp/f&cut=100",
        // cut_at is 11, so 11 - 5 = 6 characters give "/tmp/f"; without a cut the rest of the
        // query is the path.
        std::string path(q.substr(5, cut_at == std::string_view::npos ? q.npos : cut_at - 5));
        auto file = platform::FileAtPath::look(path);
        if (!file) return empty_response(Status::not_found);
        // The resize comes after the look on purpose: the response is built from what was seen
        // before, while the file on disk now has another size. Moving it earlier would lose that
        // mismatch.
        if (cut_at != std::string_view::npos)
            std::filesystem::resize_file(path, std::stoull(std::string(q.substr(cut_at + 5))));
        return file_response("application/octet-stream", std::move(*file));
    });
    r.get("/sse", [gate = hooks.sse](Request&) {
        auto [res, writer] = stream_response(Status::ok, "text/event-stream");
        // The thread owns a copy of the writer, which keeps the body open after the handler
        // returns and its own writer is dropped. The first event goes out at once, the second only
        // after the gate opens; if the wait times out, the body closes without it.
        std::thread([writer = writer, gate]() mutable {
            writer.write(format_sse({.data = "1"}));
            if (gate.wait()) writer.write(format_sse({.data = "2", .event = "last"}));
            writer.close();
        }).detach();
        return std::move(res);
    });
    r.get("/sse-now", [](Request&) {
        auto [res, writer] = stream_response(Status::ok, "text/event-stream");
        // All three events are written before the response is even returned, so the stream has to
        // keep them until sending begins.
        for (const char* d : {"a", "b", "c"}) writer.write(format_sse({.data = d}));
        return std::move(res);  // dropping the writer ends the body
    });
    r.get("/sse-broken", [](Request&) {
        auto [res, writer] = stream_response(Status::ok, "text/event-stream");
        std::thread([writer = writer] {
            writer.write(format_sse({.data = "a"}));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the head goes first
            // Ends the stream with an abort where the other routes close it, so the client has
            // seen a good head and one event before the body breaks off.
            writer.abort();
        }).detach();
        return std::move(res);
    });
    r.get("/cookie", [](Request& req) {
        return text_response(
            Status::ok, "cookie=" + std::string(cookie(req, "kuv_session").value_or("<none>")));
    });
    r.websocket("/ws", [](Request& req) -> WsUpgrade {
        // The token is tested first, so a wrong one gets 401 whatever the upgrade headers say.
        if (req.query() != "token=good") return empty_response(Status::unauthorized);
        if (auto rejection = websocket_rejection(req)) return std::move(*rejection);
        return WsUpgrade::accept([](WebSocket& ws) -> boost::asio::awaitable<void> {
            // The loop ends when receive yields no message; "close-me" instead makes this side say
            // bye and start the close.
            while (auto message = co_await ws.receive()) {
                if (message->data == "close-me") {
                    co_await ws.send_text("bye");
                    co_await ws.close();
                    co_return;
                }
                std::string echo = "echo:" + message->data;
                if (!co_await ws.send_text(echo)) co_return;
            }
        });
    });
    // The shape of an event stream: a reader notices the close while a writer pushes events.
    r.websocket("/ws-events", [](Request&) -> WsUpgrade {
        return WsUpgrade::accept([](WebSocket& ws) -> boost::asio::awaitable<void> {
            using namespace boost::asio::experimental::awaitable_operators;
            auto reader = [&ws]() -> boost::asio::awaitable<void> {
                // Incoming messages are dropped; the loop is here only to notice when receive has
                // nothing more to give.
                while (co_await ws.receive()) {
                }
            };
            auto pusher = [&ws]() -> boost::asio::awaitable<void> {
                for (int i = 1; i <= 3; ++i) {
                    std::string event = "event " + std::to_string(i);
                    if (!co_await ws.send_text(event)) co_return;
                }
                // A timer that never expires keeps the pusher pending after its third event. Were
                // it to return, the || below would complete and end the handler while the peer is
                // still connected.
                boost::asio::steady_timer idle(ws.executor(),
                                               boost::asio::steady_timer::time_point::max());
                co_await idle.async_wait(boost::asio::use_awaitable);
            };
            // Whichever side finishes first cancels the other, so a close seen by the reader also
            // stops the idle wait.
            co_await (reader() || pusher());
        });
    });
    r.websocket("/ws-flood", [gone = hooks.peer_gone](Request&) -> WsUpgrade {
        return WsUpgrade::accept([gone](WebSocket& ws) mutable -> boost::asio::awaitable<void> {
            std::string frame(1024, 'x');
            // Up to a million frames of 1024 bytes, about 1 GB, so a peer that stops reading or
            // leaves is met long before the end. The gate opens only when a send fails.
            for (int i = 0; i < 1'000'000; ++i) {
                if (!co_await ws.send_text(frame)) {
                    gone.release();
                    co_return;
                }
            }
        });
    });
    r.mount("/mcp", [](Request& req) {
        // The answer repeats what the handler saw of the request, so a test can check the method,
        // the tail, the host and the remote address from the body alone.
        return text_response(
            Status::ok, "mcp " + std::string(req.method_name()) + " " + std::string(req.tail()) +
                            " host=" + std::string(req.header("host").value_or("<none>")) +
                            " remote=" + req.remote().address().to_string());
    });
    r.fallback(
        [](Request&) { return html_response(Status::ok, "<!doctype html><title>spa</title>"); });
    return r;
}

}  // namespace kuv::http::test
