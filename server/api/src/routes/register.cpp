// POST "/register": a new identity with its first device and board, by invite or with open
// registration. No bearer token.
#include <algorithm>
#include <chrono>
#include <string>

#include "kuv/api/address_key.hpp"
#include "kuv/api/handler.hpp"
#include "kuv/api/ops/accounts.hpp"
#include "kuv/api/ops/link_throttle.hpp"
#include "kuv/api/records/identity.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult register_account(const AppState& state, http::Request& req) {
    auto body = read_json_body<RegisterBody>(req);
    if (!body) return reject(body.error());
    const std::string client = address_key(req.remote().address());
    auto account = ops::register_account(state, client, *body);
    if (!account && account.error().kind() == ApiError::Kind::RateLimited) {
        // Whole seconds, rounded up, until this address may register again.
        auto wait = state.register_throttle->retry_after(client);
        auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        http::Response r = error_response(account.error());
        r.headers.set("retry-after", std::to_string(std::max<std::int64_t>(seconds, 1)));
        return r;
    }
    return answer_json(account);
}

}  // namespace kuv::api
