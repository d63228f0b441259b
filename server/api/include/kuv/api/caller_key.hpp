#pragma once
// Who a request's work on the blocking pool is for, so that each caller gets its share of the
// pool (platform::BlockingPool): the identity of a verified bearer token, else the client
// address's key (address_key.hpp; http::Request::client, behind a trusted proxy the address it
// forwarded), which is all an unverifiable credential or none tells. Reads no database,
// so it may run on the connection's thread before the request is queued.
#include <string>

#include "kuv/api/state.hpp"
#include "kuv/http/request.hpp"

namespace kuv::api {

// "identity <uuid>", or "address <address key>".
std::string caller_key(const AppState& state, const http::Request& request);

}  // namespace kuv::api
