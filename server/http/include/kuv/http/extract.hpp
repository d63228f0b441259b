#pragma once
// Extractors: read one input of a handler from the request, or give the framework's rejection (a
// plain-text Response) that the handler returns at once. Handlers call them in their input order:
//
//     auto id = http::path_uuid(req, "id");
//     if (!id) return std::move(id.error());
//
// The JSON body, query and form extractors are in json_extract.hpp.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/http/request.hpp"
#include "kuv/http/response.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::http {

// A path value read as a UUID, in any of its text forms (hyphenated, 32 digits, in braces, behind
// "urn:uuid:"; either letter case). Rejection: 400 "Invalid URL: UUID parsing failed: <reason>".
std::expected<platform::Uuid, Response> path_uuid(const Request& request, std::string_view name);

// A path value percent-decoded to text. Rejection: 400 "Invalid URL: ..." when an escape is
// malformed or the bytes are not UTF-8.
std::expected<std::string, Response> path_text(const Request& request, std::string_view name);

// The value of the first cookie of that name in the first "Cookie" header ("a=1; b=2"), pieces
// trimmed of spaces and tabs; none when absent. The value is not decoded.
std::optional<std::string_view> cookie(const Request& request, std::string_view name);

// Whether a Content-Type names JSON: "application/json" or "application/<anything>+json", in any
// letter case, with or without parameters such as "; charset=utf-8".
bool names_json(std::string_view content_type);
// Whether a Content-Type is "application/x-www-form-urlencoded" (parameters allowed).
bool names_form(std::string_view content_type);

}  // namespace kuv::http
