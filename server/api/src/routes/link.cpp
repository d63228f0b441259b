// The device-link routes. Only the confirmation needs a bearer caller; opening a session takes
// one when it is offered; reading a session needs only its code or token.
#include "kuv/api/ops/link.hpp"
#include "kuv/api/address_key.hpp"
#include "kuv/api/handler.hpp"
#include "kuv/api/records/link.hpp"
#include "kuv/api/records/status_word.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult init_link(const AppState& state, const std::optional<Caller>& caller,
                        http::Request& req) {
    return answer_json(ops::init_link(state, address_key(req.client()), caller),
                       http::Status::created);
}

HandlerResult link_by_code(const AppState& state, http::Request& req) {
    auto code = http::path_text(req, "code");
    if (!code) return reject(code.error());
    // Misses are counted per client address.
    return answer_json(ops::link_by_code(state, address_key(req.client()), *code));
}

HandlerResult get_link(const AppState& state, http::Request& req) {
    auto token = http::path_text(req, "token");
    if (!token) return reject(token.error());
    return answer_json(ops::get_link(state, *token));
}

HandlerResult confirm_link(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<ConfirmLinkBody>(req);
    if (!body) return reject(body.error());
    if (auto r = ops::confirm_link(state, caller, body->token, body->device_name); !r)
        return reject(r.error());
    return json_reply(StatusWordResponse{"confirmed"});
}

HandlerResult link_status(const AppState& state, http::Request& req) {
    auto token = http::path_text(req, "token");
    if (!token) return reject(token.error());
    return answer_json(ops::link_status(state, *token));
}

}  // namespace kuv::api
