/*
 * Keys a request by its token's identity, else by client address; the prefixes keep the two apart.
 */
#include "kuv/api/caller_key.hpp"

#include "kuv/api/address_key.hpp"
#include "kuv/api/auth.hpp"

namespace kuv::api {

std::string caller_key(const AppState& state, const http::Request& request) {
    if (auto identity = token_identity(state, request)) return "identity " + *identity;
    return "address " + address_key(request.client());
}

}  // namespace kuv::api
