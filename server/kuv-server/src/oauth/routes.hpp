#pragma once
// The OAuth routes, mounted beside the API routes on the one router and sharing its state.
#include <memory>

#include "kuv/api/state.hpp"
#include "kuv/http/router.hpp"

namespace kuv::server::oauth {

void add_oauth_routes(http::Router& router, const std::shared_ptr<const api::AppState>& state);

}  // namespace kuv::server::oauth
