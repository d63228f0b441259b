#pragma once
// What an HTTP/1.x request head must satisfy beyond what the parser checks, tested once the head
// is in and before any of the body is read:
//
// - An HTTP/1.1 request names its host in one Host field; no request has two, or one whose value
//   is no host (with an optional port): 400.
// - The transfer codings of a body end in "chunked", else its length cannot be known (400), and
//   "chunked" is the only one understood: a request with any other answers 501.
// - A target in absolute form ("http://host:port/path?query") is served as its path and query,
//   its host standing in for the Host field.
#include <optional>
#include <string_view>

#include "kuv/http/request.hpp"

namespace kuv::http::detail {

struct HeadRefusal {
    Status status;
    std::string_view text;
};

// None when the request may go on; the message's target and Host field may have been rewritten.
std::optional<HeadRefusal> settle_head(Request::Message& message);

}  // namespace kuv::http::detail
