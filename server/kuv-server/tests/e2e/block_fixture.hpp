#pragma once
// A shared server for the block, tag and embedding tests, with helpers for blocks made through
// the routes and the refusal bodies they answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "shared_server.hpp"

namespace kuv::testing {

class BlockServerTest : public SharedServerTest {
  protected:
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
};

}  // namespace kuv::testing
