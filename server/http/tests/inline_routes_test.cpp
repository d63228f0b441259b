// Where handlers run: a route registered as never blocking answers in place on the connection's
// thread, even while every pool thread is held; every other route runs on the blocking pool, which
// grows past the handlers that hold their threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/http/router.hpp"
#include "kuv/http/server.hpp"
#include "kuv/platform/blocking_pool.hpp"
#include "test_client.hpp"

namespace kuv::http::test {
namespace {

using namespace std::chrono_literals;

TEST(Router, TellsWhetherTheMatchedHandlerMayBlock) {
    auto ok = [](Request&) { return text_response(Status::ok, "ok"); };
    Router r;
    r.get("/db", ok);
    r.get("/health", ok, Blocking::never);
    r.post("/health", ok);
    r.redirect("/docs", "/docs/");
    r.get("/docs/*rest", ok, Blocking::never);
    r.websocket("/ws", [](Request&) -> WsUpgrade { return empty_response(Status::unauthorized); });
    r.mount("/mcp", ok);
    Router with_fallback = [&] {
        Router f;
        f.get("/db", ok);
        f.fallback(ok, Blocking::never);
        return f;
    }();
    Router blocking_fallback;
    blocking_fallback.fallback(ok);

    struct Case {
        const Router* router;
        Method method;
        const char* target;
        bool may_block;
    };
    const Case cases[] = {
        {&r, Method::get, "/db", true},
        {&r, Method::get, "/health", false},
        {&r, Method::head, "/health", false},  // HEAD runs the GET handler
        {&r, Method::post, "/health", true},   // the flag belongs to one method's handler
        {&r, Method::get, "/docs", false},     // redirects answer from memory
        {&r, Method::get, "/docs/index.html", false},
        {&r, Method::get, "/ws", true},
        {&r, Method::put, "/mcp/x", true},
        {&r, Method::delete_, "/db", false},   // 405 comes from the router itself
        {&r, Method::get, "/nowhere", false},  // so does 404 without a fallback
        {&with_fallback, Method::get, "/nowhere", false},
        {&with_fallback, Method::get, "/db", true},
        {&blocking_fallback, Method::post, "/nowhere", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(beast_http::to_string(c.method)) + " " + c.target);
        Request req(Request::Message{c.method, c.target, 11}, {}, {});
        auto dispatch = c.router->find(req);
        EXPECT_EQ(dispatch.may_block(), c.may_block);
        // Finding and running apart give what handle() gives.
        Request again(Request::Message{c.method, c.target, 11}, {}, {});
        EXPECT_EQ(dispatch.run(req).response.status, c.router->handle(again).response.status);
    }
}

// Handlers that hold their pool thread until released, counting those that started. Shared with
// the handlers, which may outlive a failed test; waits are bounded so a failure never hangs.
struct Holds {
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    bool open = false;

    void hold() {
        std::unique_lock lock(mutex);
        ++started;
        cv.notify_all();
        cv.wait_for(lock, 60s, [this] { return open; });
    }
    bool wait_started(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return started >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// GET /where and GET /where-inline answer "pool" or "inline" by the thread they ran on; GET /held
// holds its thread; GET /throw-inline throws; the fallback never blocks.
Router where_routes(std::shared_ptr<platform::BlockingPool> pool, std::shared_ptr<Holds> holds) {
    auto where = [pool](Request&) {
        return text_response(Status::ok, pool->on_pool_thread() ? "pool" : "inline");
    };
    Router r;
    r.get("/where", where);
    r.get("/where-inline", where, Blocking::never);
    r.get("/held", [holds](Request&) {
        holds->hold();
        return text_response(Status::ok, "held");
    });
    r.get(
        "/throw-inline", [](Request&) -> Response { throw std::runtime_error("boom"); },
        Blocking::never);
    r.fallback(
        [where](Request& req) {
            Response res = where(req);
            res.body = "fallback " + res.body;
            return res;
        },
        Blocking::never);
    return r;
}

class InlineRoutes : public ::testing::Test {
  protected:
    explicit InlineRoutes(std::size_t max_threads = kMaxBlockingThreads)
        : pool(std::make_shared<platform::BlockingPool>(max_threads)),
          server(std::make_shared<Router>(where_routes(pool, holds)),
                 ServerOptions{.io_threads = 2, .blocking = pool}) {
        auto bound = server.listen(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        if (!bound) throw std::runtime_error("listen: " + bound.error().message());
        endpoint = *bound;
        server.start();
    }
    ~InlineRoutes() override { holds->release(); }  // before the server waits for its handlers

    std::string url(std::string_view target) const {
        return "http://127.0.0.1:" + std::to_string(endpoint.port()) + std::string(target);
    }
    // Sends GET `target` on `client` without reading the answer.
    static void send_get(Client& client, const std::string& target) {
        bhttp::request<bhttp::string_body> req{bhttp::verb::get, target, 11};
        req.set(bhttp::field::host, "127.0.0.1");
        bhttp::write(client.socket(), req);
    }

    std::shared_ptr<Holds> holds = std::make_shared<Holds>();
    std::shared_ptr<platform::BlockingPool> pool;
    Server server;
    tcp::endpoint endpoint;
};

class InlineRoutesOnATinyPool : public InlineRoutes {
  protected:
    InlineRoutesOnATinyPool() : InlineRoutes(2) {}
};

TEST_F(InlineRoutes, EachHandlerRunsWhereItsRouteSays) {
    const std::pair<const char*, const char*> cases[] = {
        {"/where", "pool"},
        {"/where-inline", "inline"},
        {"/settings", "fallback inline"},
    };
    Client c(endpoint);
    for (auto [target, body] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(c.send(bhttp::verb::get, target).body(), body);
        if (have_program("curl")) {
            auto h2 = curl(url(target), true);
            EXPECT_EQ(h2.http_version, "2");
            EXPECT_EQ(h2.body, body);
        }
    }
    auto head = c.send(bhttp::verb::head, "/where-inline");
    EXPECT_EQ(head[bhttp::field::content_length], "6");
    EXPECT_TRUE(head.body().empty());
}

TEST_F(InlineRoutesOnATinyPool, NeverBlockingRoutesAnswerWhileEveryPoolThreadIsHeld) {
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.push_back(std::make_unique<Client>(endpoint));
        send_get(*waiting.back(), "/held");
    }
    // Both pool threads are held and four requests queue behind them.
    ASSERT_TRUE(holds->wait_started(2));
    EXPECT_EQ(pool->threads(), 2u);

    Client c(endpoint);
    EXPECT_EQ(c.send(bhttp::verb::get, "/where-inline").body(), "inline");
    EXPECT_EQ(c.send(bhttp::verb::get, "/settings").body(), "fallback inline");
    if (have_program("curl")) EXPECT_EQ(curl(url("/where-inline"), true).body, "inline");
    {
        std::lock_guard lock(holds->mutex);
        EXPECT_EQ(holds->started, 2);  // the held requests are still waiting
    }

    holds->release();
    for (auto& w : waiting) EXPECT_EQ(w->read_response().body(), "held");
}

TEST_F(InlineRoutes, ThePoolGrowsPastHeldHandlers) {
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 20; ++i) {
        waiting.push_back(std::make_unique<Client>(endpoint));
        send_get(*waiting.back(), "/held");
    }
    ASSERT_TRUE(holds->wait_started(20));

    Client c(endpoint);
    EXPECT_EQ(c.send(bhttp::verb::get, "/where").body(), "pool");
    if (have_program("curl")) EXPECT_EQ(curl(url("/where"), true).body, "pool");

    holds->release();
    for (auto& w : waiting) EXPECT_EQ(w->read_response().body(), "held");
}

TEST_F(InlineRoutes, AThrowingInlineHandlerAnswers500AndTheConnectionGoesOn) {
    Client c(endpoint);
    auto failed = c.send(bhttp::verb::get, "/throw-inline");
    EXPECT_EQ(failed.result(), bhttp::status::internal_server_error);
    EXPECT_EQ(failed.body(), "Internal Server Error");
    EXPECT_EQ(c.send(bhttp::verb::get, "/where-inline").body(), "inline");
    if (have_program("curl")) {
        EXPECT_EQ(curl(url("/throw-inline"), true).status, 500);
    }
}

}  // namespace
}  // namespace kuv::http::test
