#include "request_parser.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <boost/beast/http/error.hpp>

#include "kuv/platform/limits.hpp"

namespace kuv::http::detail {

namespace {

// Appending can only fail for want of memory; that ends the connection without an answer.
std::size_t append(std::string& body, boost::beast::string_view piece,
                   boost::system::error_code& ec) noexcept {
    try {
        body.append(piece.data(), piece.size());
        return piece.size();
    } catch (...) {
        ec = make_error_code(boost::system::errc::not_enough_memory);
        return 0;
    }
}

}  // namespace

RequestParser::RequestParser() {
    header_limit(kHeaderLimit);
    body_limit(kBodyLimit);
}

void RequestParser::on_request_impl(beast_http::verb method, string_view method_str,
                                    string_view target, int version, error_code& ec) {
    try {
        if (method == beast_http::verb::unknown) {
            message_.method_string(method_str);
        } else {
            message_.method(method);
        }
        message_.target(target);
        message_.version(version);
    } catch (...) {
        ec = beast_http::error::header_limit;
    }
}

void RequestParser::on_field_impl(beast_http::field name, string_view name_string,
                                  string_view value, error_code& ec) {
    // At least what the field took on the wire ("name:value" and its line end). The parser holds
    // the head to the limit by itself; the trailers only this count does.
    field_bytes_ += name_string.size() + value.size() + 3;
    if (field_bytes_ > kHeaderLimit) {
        ec = beast_http::error::header_limit;
        return;
    }
    try {
        message_.insert(name, name_string, value);
    } catch (const std::length_error&) {
        ec = beast_http::error::header_limit;
    } catch (...) {
        ec = make_error_code(boost::system::errc::not_enough_memory);
    }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                      error_code& ec) {
    // Room grows with what arrives: a declared length alone does not pin its memory.
    if (!content_length) return;
    try {
        message_.body().reserve(
            std::min<std::uint64_t>(*content_length, platform::kDefaultLimits.body_reserve));
    } catch (...) {
        ec = make_error_code(boost::system::errc::not_enough_memory);
    }
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
    return append(message_.body(), body, ec);
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
    return append(message_.body(), body, ec);
}

}  // namespace kuv::http::detail
