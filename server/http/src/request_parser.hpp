#pragma once
// Reads one HTTP/1.1 request into a Request::Message, within the header and body limits. Header
// fields and the trailer fields of a chunked body share one budget of kHeaderLimit bytes; a request
// over it fails with header_limit (answered 431). No callback throws: a field the message cannot
// hold, or memory running out, becomes an error of this request, never an exception inside a read.
#include <cstddef>

#include <boost/beast/http/basic_parser.hpp>

#include "connection.hpp"

namespace kuv::http::detail {

class RequestParser final : public beast_http::basic_parser<true> {
  public:
    RequestParser();

    const Request::Message& get() const { return message_; }
    // For settling the head before the body is read.
    Request::Message& get_mutable() { return message_; }
    Request::Message release() { return std::move(message_); }

  private:
    using error_code = boost::system::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(beast_http::verb method, string_view method_str, string_view target,
                         int version, error_code& ec) override;
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(beast_http::field name, string_view name_string, string_view value,
                       error_code& ec) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                           error_code& ec) override;
    std::size_t on_body_impl(string_view body, error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
    void on_finish_impl(error_code&) override {}

    Request::Message message_;
    std::size_t field_bytes_ = 0;
};

}  // namespace kuv::http::detail
