#pragma once
// One server for a whole suite of the sharing tests, with fresh identities per case (friendly
// names are unique per server), and the rows those tests read or set up beside the routes.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "live_server.hpp"

namespace kuv::testing {

class SharingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new LiveServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static LiveServer& server() { return *server_; }

    // A new identity whose friendly name starts with `name`.
    static Caller who(const std::string& name) {
        static int n = 0;
        return server().make_caller(name + "-" + std::to_string(++n));
    }
    static std::string name_of(const Caller& c) {
        return sql_text(server(),
                        "SELECT friendly_name FROM identities WHERE id = '" + c.identity_id + "'");
    }
    // `hex` is made by the test: digits only.
    static void set_public_key(const Caller& c, const std::string& hex) {
        auto r = server().db().run(
            storage::execute,
            "UPDATE identities SET public_key_x25519 = x'" + hex + "' WHERE id = ?", c.identity_id);
        ASSERT_TRUE(r) << r.error().display();
    }

    // A regular board of `owner` with one note on it; {board, note}.
    static std::pair<std::string, std::string> board_with_note(const Caller& owner) {
        std::string board = create_board(server(), owner, "Shared");
        return {board, insert_note(server(), board)};
    }

    static std::string count_where(const std::string& table, const std::string& where) {
        return std::to_string(
            sql_count(server(), "SELECT COUNT(*) FROM " + table + " WHERE " + where));
    }

    // A quoted SQL text literal of an id made by the tests (no quotes inside).
    static std::string q(const std::string& s) { return "'" + s + "'"; }

  private:
    static inline LiveServer* server_ = nullptr;
};

inline std::string api_error_body(const std::string& code, const std::string& message) {
    return nlohmann::json({{"code", code}, {"message", message}, {"protocol_version", "1.0"}})
        .dump();
}
inline const std::string kUnauthorizedBody = api_error_body("unauthorized", "unauthorized");
inline const std::string kNotFoundBody = api_error_body("not_found", "not found");
inline std::string forbidden_body(const std::string& reason) {
    return api_error_body("forbidden", "forbidden: " + reason);
}
inline std::string bad_request_body(const std::string& reason) {
    return api_error_body("bad_request", "bad request: " + reason);
}

// One request of a refusal table and the answer it must get.
struct Expect {
    int status;
    std::string body;
};

inline void expect_reply(const HttpReply& r, const Expect& e, const std::string& label) {
    EXPECT_EQ(r.status, e.status) << label << ": " << r.body;
    EXPECT_EQ(r.body, e.body) << label;
}

}  // namespace kuv::testing
