/*
 * Ties each listed error code to its JSON word and describes the body that carries it. The enum is
 * described by a free function and the body by its own static member, whose `code` field has that
 * enum as its type.
 */
#pragma once
// The wire form of failures: the `ApiErrorCode` words and the `ApiErrorResponse` body.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kuv/api/api_error.hpp"
#include "kuv/platform/json/describe.hpp"

namespace kuv::api {

// An enum can have no member functions, so its description stands outside it; the unnamed
// parameter selects this overload by type and its value is never read.
constexpr auto describe(ApiErrorCode) {
    using namespace kuv::json;
    return enumeration(
        "ApiErrorCode",
        "Stable error codes returned by the kuv API. Clients should switch on\n"
        "the `code` field; the `message` is for humans and may change.",
        word(ApiErrorCode::Unauthorized, "unauthorized"),
        word(ApiErrorCode::Forbidden, "forbidden"), word(ApiErrorCode::NotFound, "not_found"),
        word(ApiErrorCode::BadRequest, "bad_request"), word(ApiErrorCode::Conflict, "conflict"),
        word(ApiErrorCode::ValidationFailed, "validation_failed"),
        word(ApiErrorCode::RateLimited, "rate_limited"), word(ApiErrorCode::Internal, "internal"));
}

struct ApiErrorResponse {
    // A response built without setting a code reports "internal".
    ApiErrorCode code = ApiErrorCode::Internal;
    std::string message;
    std::string protocol_version = "1.0";
    // When none, the key is left out of the JSON rather than written as null.
    std::optional<nlohmann::json> details;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ApiErrorResponse", field("code", &ApiErrorResponse::code),
                      field("message", &ApiErrorResponse::message),
                      field("protocol_version", &ApiErrorResponse::protocol_version)
                          .doc("Wire protocol version of the server that produced this error."),
                      field("details", &ApiErrorResponse::details)
                          .doc("Optional machine-readable details (validation errors, etc.).")
                          .skip_if_absent());
    }
};

}  // namespace kuv::api
