#pragma once
// The base of a suite that shares one server among its cases: start-up costs a process and a
// migrated database, so each suite starts it once. Cases stay apart by making their own
// identities with who(), numbered because friendly names are unique per server.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "kuv/storage/query.hpp"
#include "live_server.hpp"

namespace kuv::testing {

class SharedServerTest : public ::testing::Test {
  protected:
    // A suite that needs other options hides this with its own and sets `server_`.
    static void SetUpTestSuite() { server_ = new LiveServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static LiveServer& server() { return *server_; }

    // A new identity whose friendly name starts with `name`, holding a token with `scope`.
    static Caller who(const std::string& name, const std::string& scope = "*") {
        static int n = 0;
        return server().make_caller(name + "-" + std::to_string(++n), scope);
    }

    // `method` on `target` as `c`, with `body` as JSON unless it is null.
    static HttpReply call(const Caller& c, const std::string& method, const std::string& target,
                          const nlohmann::json& body = nullptr) {
        if (body.is_null()) return server().request(method, target, {}, c.auth());
        return server().send_json(method, target, body, c.auth());
    }

    // One statement written by the test, run on the server's database.
    static void sql(const std::string& statement) {
        auto r = server().db().run(storage::execute, statement);
        ASSERT_TRUE(r) << r.error().display();
    }
    // A quoted SQL text literal of a value made by the tests (no quotes inside).
    static std::string q(const std::string& s) { return "'" + s + "'"; }

    // Suites run one after another, so one pointer serves them all.
    static inline LiveServer* server_ = nullptr;
};

}  // namespace kuv::testing
