/*
 * Builds the exact JSON text of an error answer from a code and a message; the constants, the
 * prefixing helpers and the reply check share one builder, so they change together.
 */
#pragma once
// The JSON bodies of ApiError answers as clients receive them, for exact comparison.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "live_server.hpp"

namespace kuv::testing {

// {"code","message","protocol_version"}, in that order.
inline std::string api_error_body(const std::string& code, const std::string& message) {
    // nlohmann::json sorts object keys, so the order comes from the alphabet, not from this list.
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

// The message is compared whole and gets no prefix here: a refusal for "x" needs "forbidden: x".
// Both checks are non-fatal, so a wrong status still shows the body's mismatch.
inline void expect_api_error(const HttpReply& r, int status, const std::string& code,
                             const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.body, api_error_body(code, message)) << "status " << r.status;
}

}  // namespace kuv::testing
