#pragma once
// The answer {"status": <word>} of routes that report only what they did ("revoked",
// "confirmed"). Not among the documented components.
#include <string>

#include "kuv/platform/json/describe.hpp"

namespace kuv::api {

struct StatusWordResponse {
    std::string status;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("StatusWordResponse", field("status", &StatusWordResponse::status));
    }
};

}  // namespace kuv::api
