#include "kuv/api/handler.hpp"

namespace kuv::api {

http::Response error_response(const ApiError& error) {
    return http::json_response(static_cast<http::Status>(error.status()), error.body_json());
}

http::Response Rejection::into_response() && {
    if (auto* e = std::get_if<ApiError>(&value_)) return error_response(*e);
    return std::move(std::get<http::Response>(value_));
}

namespace {

http::Response finish(HandlerResult r) {
    if (r) return std::move(*r);
    return std::move(r.error()).into_response();
}

}  // namespace

http::Handler bearer(std::shared_ptr<const AppState> state, BearerHandler handler) {
    return [state = std::move(state), handler = std::move(handler)](http::Request& req) {
        auto caller = authenticate(*state, req);
        if (!caller) return error_response(caller.error());
        return finish(handler(*state, *caller, req));
    };
}

http::Handler optional_caller(std::shared_ptr<const AppState> state, OptionalHandler handler) {
    return [state = std::move(state), handler = std::move(handler)](http::Request& req) {
        auto caller = authenticate_optional(*state, req);
        if (!caller) return error_response(caller.error());
        return finish(handler(*state, *caller, req));
    };
}

http::Handler public_route(std::shared_ptr<const AppState> state, PublicHandler handler) {
    return [state = std::move(state), handler = std::move(handler)](http::Request& req) {
        return finish(handler(*state, req));
    };
}

}  // namespace kuv::api
