#pragma once
// A shared server for the block, tag and embedding tests, with helpers for blocks made through
// the routes and the refusal bodies they answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "live_server.hpp"

namespace kuv::testing {

inline std::string forbidden_body(const std::string& reason) {
    return nlohmann::json({{"code", "forbidden"},
                           {"message", "forbidden: " + reason},
                           {"protocol_version", "1.0"}})
        .dump();
}
inline std::string bad_request_body(const std::string& reason) {
    return nlohmann::json({{"code", "bad_request"},
                           {"message", "bad request: " + reason},
                           {"protocol_version", "1.0"}})
        .dump();
}

class BlockServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new LiveServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    LiveServer& server() { return *server_; }
    Caller who(const std::string& name) {
        static int n = 0;
        return server().make_caller(name + " " + std::to_string(++n));
    }
    // A note on a fresh board of `owner`.
    std::string note_of(const Caller& owner) {
        return insert_note(server(), create_board(server(), owner, "Outline"));
    }
    // POST "/notes/:id/blocks" with `content_b64` "AA==" plus `extra`; the answer.
    nlohmann::json create(const Caller& c, const std::string& note, nlohmann::json extra = {}) {
        nlohmann::json body = {{"block_type", "text"}, {"content_b64", "AA=="}};
        for (auto& [k, v] : extra.items()) body[k] = v;
        auto r = server().send_json("POST", "/notes/" + note + "/blocks", body, c.auth());
        EXPECT_EQ(r.status, 201) << r.body;
        return r.status == 201 ? r.json() : nlohmann::json();
    }
    HttpReply call(const Caller& c, const std::string& method, const std::string& target,
                   const nlohmann::json& body = nullptr) {
        if (body.is_null()) return server().request(method, target, {}, c.auth());
        return server().send_json(method, target, body, c.auth());
    }

    static inline LiveServer* server_ = nullptr;
};

}  // namespace kuv::testing
