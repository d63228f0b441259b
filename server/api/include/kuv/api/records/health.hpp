/*
 * Pairs a status text with a 64-bit schema version in one JSON record; neither field is optional,
 * so neither has an absent form.
 */
#pragma once
// The answer of GET "/health".
#include <cstdint>
#include <string>

#include "kuv/platform/json/describe.hpp"

namespace kuv::api {

struct HealthResponse {
    std::string status;
    std::int64_t schema_version = 0;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("HealthResponse", field("status", &HealthResponse::status),
                      field("schema_version", &HealthResponse::schema_version));
    }
};

}  // namespace kuv::api
