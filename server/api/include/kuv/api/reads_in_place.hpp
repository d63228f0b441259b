#pragma once
// The one rule for handlers of short reads, REST routes and MCP tool calls alike: on a thread
// outside the blocking pool (the connection's) the handler runs in place, reading on that
// thread's own connection in one read transaction. When a read in it would have waited (a busy
// result anywhere in it), or it answers 500, its answer is dropped and the router runs it again
// on the pool, where reads go through the shared connections and the run answers and logs for
// itself. The dropped run's request log lines (request_log.hpp) go with it, so each request
// logs once. A run in place counts in its caller's share of the pool (caller_key.hpp) while it
// lasts; a caller that has its share running goes to the pool at once, under its key, so that one
// caller's reads never take the connection threads from the others. On a pool thread, or in a
// state without a pool, the handler just runs.
#include <functional>

#include "kuv/api/state.hpp"
#include "kuv/http/request.hpp"
#include "kuv/http/response.hpp"

namespace kuv::api {

// `fits`, when given, is asked first in place: a request it refuses goes to the pool unrun.
http::Response reads_in_place_first(const AppState& state, http::Request& req,
                                    const std::function<http::Response(http::Request&)>& handler,
                                    const std::function<bool(const http::Request&)>& fits = {});

}  // namespace kuv::api
