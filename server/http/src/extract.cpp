/*
 * Turns the raw text of a request into values a handler can use. The path readers give back either
 * the value or a ready error response that a handler can return as it stands; the UUID reader
 * builds on the text reader and passes its refusals through. The cookie lookup hands out a view
 * into the header rather than a copy, so the result must not outlive the request's header text.
 */
#include "kuv/http/extract.hpp"

#include <boost/url/pct_string_view.hpp>

#include "header_text.hpp"
#include "kuv/platform/json/uuid_field.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::http {

namespace {

Response invalid_url(std::string reason) {
    return text_response(Status::bad_request, "Invalid URL: " + std::move(reason));
}

// Folds just A to Z, by adding 32 ('J' is 74, 'j' is 106), so the outcome does not depend on the
// locale and bytes outside ASCII must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// The "type/subtype" part of a Content-Type, without parameters.
std::string_view media_type(std::string_view content_type) {
    return detail::trim_ows(content_type.substr(0, content_type.find(';')));
}

}  // namespace

std::expected<platform::Uuid, Response> path_uuid(const Request& request, std::string_view name) {
    auto text = path_text(request, name);
    if (!text) return std::unexpected(std::move(text.error()));
    // The text is already percent-decoded here, so an id written with escapes parses like a plain
    // one.
    auto id = json::parse_uuid_field(*text);
    if (!id) return std::unexpected(invalid_url("UUID parsing failed: " + id.error()));
    return *id;
}

std::expected<std::string, Response> path_text(const Request& request, std::string_view name) {
    auto raw = request.param(name);
    if (!raw) {
        // A handler asking for a value its route does not have: a programming error.
        return std::unexpected(
            text_response(Status::internal_server_error,
                          "No path parameter `" + std::string(name) + "` on this route"));
    }
    auto escaped = boost::urls::make_pct_string_view(*raw);
    if (!escaped)
        return std::unexpected(
            invalid_url("malformed percent-escape in path segment `" + std::string(name) + "`"));
    std::string decoded = escaped->decode();
    // Checked after decoding because a well-formed escape can still give bad text: "%FF" becomes
    // the single byte 0xFF, which UTF-8 never uses.
    if (!platform::is_valid_utf8(decoded)) {
        return std::unexpected(
            invalid_url("path segment `" + std::string(name) + "` is not valid UTF-8"));
    }
    return decoded;
}

std::optional<std::string_view> cookie(const Request& request, std::string_view name) {
    auto header = request.header("cookie");
    if (!header) return std::nullopt;
    std::string_view rest = *header;
    for (;;) {
        auto semi = rest.find(';');
        std::string_view piece = detail::trim_ows(rest.substr(0, semi));
        // The length test keeps the index at name.size() inside the piece. The '=' must follow at
        // once, so "id" does not match "idx=1", while "id=" matches with an empty value rather
        // than none. The first match wins when a name is repeated.
        if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=') {
            return piece.substr(name.size() + 1);
        }
        if (semi == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(semi + 1);
    }
}

bool names_json(std::string_view content_type) {
    std::string_view type = media_type(content_type);
    auto slash = type.find('/');
    if (slash == std::string_view::npos || !iequals(type.substr(0, slash), "application"))
        return false;
    std::string_view sub = type.substr(slash + 1);
    // "application/problem+json" passes by its last five characters; a bare "+json", with nothing
    // before the suffix, does not.
    return iequals(sub, "json") || (sub.size() > 5 && iequals(sub.substr(sub.size() - 5), "+json"));
}

bool names_form(std::string_view content_type) {
    return iequals(media_type(content_type), "application/x-www-form-urlencoded");
}

}  // namespace kuv::http
