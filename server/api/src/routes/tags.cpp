// The tag routes: the caller's tags, and the readable blocks that carry a tag.
#include "kuv/api/ops/tags.hpp"
#include "kuv/api/handler.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

// The caller alone decides the list, so the request is not read.
HandlerResult list_tags(const AppState& state, const Caller& caller, http::Request&) {
    auto tags = ops::list_tags(state, caller);
    if (!tags) return reject(std::move(tags.error()));
    return json_reply(*tags);
}

// The tag's name comes from the path and only its color from the body; a failure in either ends
// the request before the operation runs.
HandlerResult put_tag(const AppState& state, const Caller& caller, http::Request& req) {
    auto name = http::path_text(req, "name");
    if (!name) return reject(std::move(name.error()));
    auto body = read_json_body<PutTagBody>(req);
    if (!body) return reject(body.error());
    if (auto r = ops::put_tag(state, caller, *name, body->color); !r)
        return reject(std::move(r.error()));
    return http::empty_response(http::Status::no_content);
}

// The answer is the list of ids the operation returns, not the blocks themselves; a client fetches
// those separately.
HandlerResult list_tag_blocks(const AppState& state, const Caller& caller, http::Request& req) {
    auto name = http::path_text(req, "name");
    if (!name) return reject(std::move(name.error()));
    auto ids = ops::list_tag_blocks(state, caller, *name);
    if (!ids) return reject(std::move(ids.error()));
    return json_reply(*ids);
}

}  // namespace kuv::api
