#include "kuv/api/reads_in_place.hpp"

#include "kuv/api/caller_key.hpp"
#include "kuv/api/request_log.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::api {

http::Response reads_in_place_first(const AppState& state, http::Request& req,
                                    const std::function<http::Response(http::Request&)>& handler,
                                    const std::function<bool(const http::Request&)>& fits) {
    if (!state.blocking || state.blocking->on_pool_thread()) return handler(req);
    if (fits && !fits(req)) return http::run_elsewhere();
    // Counted in its caller's share like a task of the pool; past it, the read goes there.
    auto charged = state.blocking->charge_in_place(caller_key(state, req));
    if (!charged) return http::run_elsewhere();
    HeldRequestLog held;
    storage::ReadsHere here(state.pool);
    http::Response r = handler(req);
    if (here.would_wait() || r.status == http::Status::internal_server_error)
        return http::run_elsewhere();
    held.keep();
    return r;
}

}  // namespace kuv::api
