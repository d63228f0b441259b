#pragma once
// The record extractors: JSON body, query string and form body, read by the record readers of
// kuv/platform/json/record.hpp, each turning a reader failure into the framework's plain-text
// rejection:
//
// - JSON body: 415 "Expected request with `Content-Type: application/json`" unless the
//   Content-Type names JSON (see names_json); a syntax failure 400 "Failed to parse the request
//   body as JSON: <text>"; a data failure 422 "Failed to deserialize the JSON body into the target
//   type: <text>".
// - Query: 400 "Failed to deserialize query string: <message>" (an absent query reads as "").
// - Form body: 415 "Form requests must have `Content-Type: application/x-www-form-urlencoded`";
//   a failure 422 "Failed to deserialize form body: <message>".
//
// T is a described record (or, for a JSON body, a std::vector of records).
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "kuv/http/extract.hpp"
#include "kuv/platform/json/record.hpp"

namespace kuv::http {

template <class T>
std::expected<T, Response> json_body(const Request& request) {
    auto type = request.header("content-type");
    if (!type || !names_json(*type)) {
        return std::unexpected(
            text_response(Status::unsupported_media_type,
                          "Expected request with `Content-Type: application/json`"));
    }
    auto result = json::read_body<T>(request.body());
    if (result) return std::move(*result);
    const json::ReadError& error = result.error();
    if (error.category == json::ErrorCategory::Syntax) {
        return std::unexpected(text_response(
            Status::bad_request, "Failed to parse the request body as JSON: " + error.text()));
    }
    return std::unexpected(
        text_response(Status::unprocessable_entity,
                      "Failed to deserialize the JSON body into the target type: " + error.text()));
}

template <class T>
std::expected<T, Response> query(const Request& request) {
    auto result = json::read_query<T>(request.query());
    if (result) return std::move(*result);
    return std::unexpected(text_response(Status::bad_request,
                                         "Failed to deserialize query string: " + result.error()));
}

template <class T>
std::expected<T, Response> form_body(const Request& request) {
    auto type = request.header("content-type");
    if (!type || !names_form(*type)) {
        return std::unexpected(text_response(
            Status::unsupported_media_type,
            "Form requests must have `Content-Type: application/x-www-form-urlencoded`"));
    }
    auto result = json::read_query<T>(request.body());
    if (result) return std::move(*result);
    return std::unexpected(text_response(Status::unprocessable_entity,
                                         "Failed to deserialize form body: " + result.error()));
}

}  // namespace kuv::http
