#pragma once
// Small helpers that several suites share: a link session made to have expired, the message of
// an error answer, and the member names of a JSON object in their order.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"
#include "live_server.hpp"

namespace kuv::testing {

inline void expire_link_session(LiveServer& s, const std::string& token) {
    ASSERT_TRUE(
        s.db().run(storage::execute, "UPDATE link_sessions SET expires_at = ? WHERE token = ?",
                   platform::format_rfc3339(platform::now_utc() - std::chrono::seconds(1)), token));
}

// The "message" of a JSON error body.
inline std::string reason(const HttpReply& r) {
    return r.json()["message"];
}

inline std::vector<std::string> keys_of(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace kuv::testing
