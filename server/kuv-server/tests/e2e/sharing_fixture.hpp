#pragma once
// One server for a whole suite of the sharing tests, with fresh identities per case (friendly
// names are unique per server), and the rows those tests read or set up beside the routes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "shared_server.hpp"

namespace kuv::testing {

class SharingTest : public SharedServerTest {
  protected:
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
};

// The text with its ASCII letters in upper case: another spelling of an id or a name.
inline std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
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
