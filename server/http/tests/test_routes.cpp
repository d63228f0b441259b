#include "test_routes.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "kuv/http/body_stream.hpp"
#include "kuv/http/extract.hpp"
#include "kuv/http/sse.hpp"

namespace kuv::http::test {

void Gate::release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

bool Gate::wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
}

Router test_routes(Gate& gate) {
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
        if (!id) return std::move(id.error());
        return text_response(Status::ok, "id=" + id->to_string());
    });
    r.get("/throw", [](Request&) -> Response { throw std::runtime_error("boom"); });
    r.get("/sse", [&gate](Request&) {
        auto [res, writer] = stream_response(Status::ok, "text/event-stream");
        std::thread([writer = writer, &gate] {
            writer.write(format_sse({.data = "1"}));
            if (gate.wait()) writer.write(format_sse({.data = "2", .event = "last"}));
            writer.close();
        }).detach();
        return std::move(res);
    });
    r.get("/sse-now", [](Request&) {
        auto [res, writer] = stream_response(Status::ok, "text/event-stream");
        for (const char* d : {"a", "b", "c"}) writer.write(format_sse({.data = d}));
        return std::move(res);  // dropping the writer ends the body
    });
    r.get("/cookie", [](Request& req) {
        return text_response(
            Status::ok, "cookie=" + std::string(cookie(req, "kuv_session").value_or("<none>")));
    });
    r.websocket("/ws", [](Request& req) -> WsUpgrade {
        if (req.query() != "token=good") return empty_response(Status::unauthorized);
        if (auto rejection = websocket_rejection(req)) return std::move(*rejection);
        return WsUpgrade::accept([](WebSocket& ws) -> boost::asio::awaitable<void> {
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
    r.mount("/mcp", [](Request& req) {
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
