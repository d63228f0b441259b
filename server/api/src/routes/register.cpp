// POST "/register": a new identity with its first device and board, by invite or with open
// registration. No bearer token.
#include <chrono>
#include <string>

#include "kuv/api/address_key.hpp"
#include "kuv/api/handler.hpp"
#include "kuv/api/ops/accounts.hpp"
#include "kuv/api/records/identity.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult register_account(const AppState& state, http::Request& req) {
    auto body = read_json_body<RegisterBody>(req);
    if (!body) return reject(body.error());
    const std::string client = address_key(req.client());
    std::chrono::seconds wait{};
    auto account = ops::register_account(state, client, *body, &wait);
    if (!account && account.error().kind() == ApiError::Kind::RateLimited) {
        // Whole seconds, at least one, until this address may register again.
        http::Response r = error_response(account.error());
        r.headers.set("retry-after", std::to_string(wait.count()));
        return r;
    }
    return answer_json(account);
}

}  // namespace kuv::api
