/*
 * Keeps a request's message with its peer and answers lookups on it: one stored length cuts the
 * target into path and query, and results are views rather than copies.
 */
#include "kuv/http/request.hpp"

#include <utility>

#include "kuv/http/forwarded.hpp"

namespace kuv::http {

// client_ is computed from the members because the parameters are moved from by then, so message_
// and remote_ must be declared before it.
Request::Request(Message message, boost::asio::ip::tcp::endpoint remote,
                 boost::asio::any_io_executor executor, int http_major,
                 const TrustedProxies* trusted)
    : message_(std::move(message)),
      remote_(std::move(remote)),
      client_(trusted ? client_address(message_, remote_.address(), *trusted) : remote_.address()),
      executor_(std::move(executor)),
      http_major_(http_major) {
    std::string_view t = target();
    auto q = t.find('?');
    // For "/a?b=1" this is 2, and query() skips the '?' to give "b=1".
    path_size_ = q == std::string_view::npos ? t.size() : q;
}

std::string_view Request::query() const {
    std::string_view t = target();
    return path_size_ < t.size() ? t.substr(path_size_ + 1) : std::string_view{};
}

std::optional<std::string_view> Request::header(std::string_view name) const {
    auto it = message_.find(name);
    if (it == message_.end()) return std::nullopt;
    return it->value();
}

std::optional<std::string_view> Request::param(std::string_view name) const {
    for (std::uint8_t i = 0; i < param_count_; ++i) {
        if (params_[i].name == name) return slice(params_[i].value);
    }
    return std::nullopt;
}

std::string_view Request::tail() const {
    if (!has_tail_) return {};
    // An empty capture reads as "/", unlike a route without a tail.
    if (tail_.size == 0) return "/";
    return slice(tail_);
}

}  // namespace kuv::http
