#pragma once
// Which OAuth scopes a REST route asks of an access token, by the route's area (the path's first
// segment) and whether the method reads or writes. Device tokens are not asked: they keep the
// full rights of their device. A path outside the table asks for "*", so a route added without an
// entry is closed to narrowed tokens rather than open to all. The table is documented in README.
#include <string_view>
#include <vector>

#include "kuv/auth/scopes.hpp"
#include "kuv/http/request.hpp"

namespace kuv::api {

// Every scope in the list is needed (most routes need one).
std::vector<std::string_view> route_scopes(http::Method method, std::string_view path);

// Whether the granted scopes cover every scope the route asks for.
bool scopes_cover_route(const auth::ScopeSet& granted, http::Method method, std::string_view path);

}  // namespace kuv::api
