/*
 * Wraps route functions into HTTP handlers that differ in what they ask of the caller: an accepted
 * token, an optional one, or none. Each wrapper authenticates where needed, runs the route and
 * turns a failure into a response in failure_answer, which also logs internal errors. Only the
 * bearer wrapper passes its answers through held_whole_answer, on the caller's account.
 */
#include "kuv/api/handler.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include "kuv/api/held_answer.hpp"
#include "kuv/api/request_log.hpp"

namespace kuv::api {
namespace {

// What a client that met a busy database is told to wait before it repeats the request, in
// seconds: about the time a long write holds the database.
constexpr std::chrono::seconds kBusyRetryAfter{2};

}  // namespace

http::Response error_response(const ApiError& error) {
    auto r = http::json_response(static_cast<http::Status>(error.status()), error.body_json());
    // Only a busy error has this status, so a full database, at 507, gets no hint to retry.
    if (r.status == http::Status::service_unavailable)
        r.headers.set(http::beast_http::field::retry_after,
                      std::to_string(kBusyRetryAfter.count()));
    return r;
}

// Uses up the rejection: a response made earlier is moved out as it is.
http::Response Rejection::into_response() && {
    if (auto* e = std::get_if<ApiError>(&value_)) return error_response(*e);
    return std::move(std::get<http::Response>(value_));
}

http::Response failure_answer(const http::Request& request, Rejection rejection) {
    std::string cause;
    // Copied now, because the next statement consumes the rejection and the error within it.
    if (const ApiError* e = rejection.api_error()) cause = e->display();
    http::Response r = std::move(rejection).into_response();
    // Only 500 is logged here, not 503 or 507. A rejection that was already a response has no
    // cause, so its body is logged instead.
    if (r.status == http::Status::internal_server_error)
        log_internal_answer(request, cause.empty() ? r.whole_body() : std::string_view(cause));
    return r;
}

namespace {

http::Response finish(const http::Request& request, HandlerResult r) {
    if (r) return std::move(*r);
    return failure_answer(request, std::move(r.error()));
}

}  // namespace

http::Handler bearer(std::shared_ptr<const AppState> state, BearerHandler handler) {
    return [state = std::move(state), handler = std::move(handler)](http::Request& req) {
        auto caller = authenticate(*state, req);
        if (!caller) return failure_answer(req, std::move(caller.error()));
        // The route has run in full before this call, so an answer that is a failure passes
        // through it as well.
        return held_whole_answer(*state, answer_holder(*caller), req,
                                 finish(req, handler(*state, *caller, req)));
    };
}

http::Handler optional_caller(std::shared_ptr<const AppState> state, OptionalHandler handler) {
    return [state = std::move(state), handler = std::move(handler)](http::Request& req) {
        // No accepted token gives an empty caller and the route still runs. An error here means
        // that storage failed or that the token's scopes do not cover the route.
        auto caller = authenticate_optional(*state, req);
        if (!caller) return failure_answer(req, std::move(caller.error()));
        return finish(req, handler(*state, *caller, req));
    };
}

http::Handler public_route(std::shared_ptr<const AppState> state, PublicHandler handler) {
    return [state = std::move(state), handler = std::move(handler)](http::Request& req) {
        return finish(req, handler(*state, req));
    };
}

}  // namespace kuv::api
