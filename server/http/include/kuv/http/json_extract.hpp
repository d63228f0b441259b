#pragma once
// The record extractors: JSON body, query string and form body, each turning a reader failure into
// the framework's plain-text rejection:
//
// - JSON body: 415 "Expected request with `Content-Type: application/json`" unless the
//   Content-Type names JSON (see names_json); a syntax failure 400 "Failed to parse the request
//   body as JSON: <text>"; a data failure 422 "Failed to deserialize the JSON body into the target
//   type: <text>".
// - Query: 400 "Failed to deserialize query string: <message>" (an absent query reads as "").
// - Form body: 415 "Form requests must have `Content-Type: application/x-www-form-urlencoded`";
//   a failure 422 "Failed to deserialize form body: <message>".
//
// Each takes the reader as its last argument, so that it works over any record reader: a body
// reader gives std::expected<T, E> where E has `category` (an enumeration with Syntax and Data)
// and `text()`; a query reader gives std::expected<T, std::string>.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "kuv/http/extract.hpp"

namespace kuv::http {

template <class T, class ReadBody>
std::expected<T, Response> json_body(const Request& request, ReadBody&& read_body) {
    auto type = request.header("content-type");
    if (!type || !names_json(*type)) {
        return std::unexpected(
            text_response(Status::unsupported_media_type,
                          "Expected request with `Content-Type: application/json`"));
    }
    auto result = std::forward<ReadBody>(read_body)(std::string_view(request.body()));
    if (result) return std::move(*result);
    const auto& error = result.error();
    using Category = decltype(error.category);
    if (error.category == Category::Syntax) {
        return std::unexpected(text_response(
            Status::bad_request, "Failed to parse the request body as JSON: " + error.text()));
    }
    return std::unexpected(
        text_response(Status::unprocessable_entity,
                      "Failed to deserialize the JSON body into the target type: " + error.text()));
}

template <class T, class ReadQuery>
std::expected<T, Response> query(const Request& request, ReadQuery&& read_query) {
    auto result = std::forward<ReadQuery>(read_query)(request.query());
    if (result) return std::move(*result);
    return std::unexpected(text_response(Status::bad_request,
                                         "Failed to deserialize query string: " + result.error()));
}

template <class T, class ReadQuery>
std::expected<T, Response> form_body(const Request& request, ReadQuery&& read_form) {
    auto type = request.header("content-type");
    if (!type || !names_form(*type)) {
        return std::unexpected(text_response(
            Status::unsupported_media_type,
            "Form requests must have `Content-Type: application/x-www-form-urlencoded`"));
    }
    auto result = std::forward<ReadQuery>(read_form)(std::string_view(request.body()));
    if (result) return std::move(*result);
    return std::unexpected(text_response(Status::unprocessable_entity,
                                         "Failed to deserialize form body: " + result.error()));
}

}  // namespace kuv::http
