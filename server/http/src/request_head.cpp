/*
 * Checks a parsed request head and brings its target to one form, stopping at the first refusal.
 * The Host field is checked first, then the transfer codings, and only a head that passes both has
 * its target rewritten. An absolute target therefore does not excuse a missing or malformed Host
 * field, even though its own host replaces that field afterwards.
 */
#include "request_head.hpp"

#include <iterator>
#include <string>

#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>

#include "header_text.hpp"

namespace kuv::http::detail {

namespace {

namespace beast = boost::beast;
using beast_http::field;

constexpr HeadRefusal kBadRequest{Status::bad_request, "Bad Request"};
constexpr HeadRefusal kNotImplemented{Status::not_implemented, "Not Implemented"};

// A host and optional port, as a Host field or the authority of an absolute target holds them.
bool is_host(std::string_view value) {
    auto authority = boost::urls::parse_authority(value);
    return authority && !authority->has_userinfo();
}

std::optional<HeadRefusal> check_host(const Request::Message& m) {
    auto [first, last] = m.equal_range(field::host);
    auto count = std::distance(first, last);
    // Version 11 is HTTP/1.1; an HTTP/1.0 request may come without the field.
    if (count > 1 || (count == 0 && m.version() >= 11)) return kBadRequest;
    if (count == 1 && !is_host(first->value())) return kBadRequest;
    return std::nullopt;
}

// Every coding of every Transfer-Encoding field, in order.
std::optional<HeadRefusal> check_transfer_codings(const Request::Message& m) {
    auto [first, last] = m.equal_range(field::transfer_encoding);
    if (first == last) return std::nullopt;
    std::size_t codings = 0, chunked = 0;
    bool chunked_last = false, other = false;
    for (auto it = first; it != last; ++it) {
        std::string_view rest = it->value();
        for (;;) {
            auto comma = rest.find(',');
            std::string_view coding = trim_ows(rest.substr(0, comma));
            if (!coding.empty()) {
                ++codings;
                // Overwritten by each coding, so after the loops it tells about the last one
                // across all the fields; empty list elements leave it alone.
                chunked_last = beast::iequals(coding, "chunked");
                if (chunked_last) {
                    ++chunked;
                } else {
                    other = true;
                }
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    // Tested before the unknown codings: "chunked, gzip" gets 400 because its end cannot be found,
    // while "gzip, chunked" passes here and gets 501 below.
    if (codings == 0 || !chunked_last || chunked > 1) return kBadRequest;
    if (other) return kNotImplemented;
    return std::nullopt;
}

bool starts_with_scheme(std::string_view target, std::string_view scheme) {
    return target.size() > scheme.size() && beast::iequals(target.substr(0, scheme.size()), scheme);
}

std::optional<HeadRefusal> to_origin_form(Request::Message& m) {
    std::string_view target = m.target();
    // Any other target, such as "/a" or "*", stays as it came.
    if (!starts_with_scheme(target, "http://") && !starts_with_scheme(target, "https://"))
        return std::nullopt;
    auto url = boost::urls::parse_absolute_uri(target);
    if (!url || !url->has_authority() || url->has_userinfo() || url->encoded_host().empty())
        return kBadRequest;
    std::string origin = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
    if (url->has_query()) {
        origin += '?';
        origin += url->encoded_query();
    }
    // The parsed url only views the message's target, so its parts are copied into strings before
    // the message is changed.
    std::string host(url->encoded_host_and_port());
    m.set(field::host, host);
    m.target(origin);
    return std::nullopt;
}

}  // namespace

std::optional<HeadRefusal> settle_head(Request::Message& message) {
    if (auto refusal = check_host(message)) return refusal;
    if (auto refusal = check_transfer_codings(message)) return refusal;
    return to_origin_form(message);
}

}  // namespace kuv::http::detail
