// The embeddings routes and the related-block suggestions.
#include "kuv/api/ops/embeddings.hpp"
#include "kuv/api/handler.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

// The block is named in the body, not in the path, and its text arrives there as plaintext.
// Nothing computed from it is sent back: success is a bare 204.
HandlerResult upsert_embedding(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<UpsertBody>(req);
    if (!body) return reject(body.error());
    if (auto r = ops::upsert_embedding(state, caller, body->block_id, body->plaintext); !r)
        return reject(std::move(r.error()));
    return http::empty_response(http::Status::no_content);
}

HandlerResult get_embeddings_status(const AppState& state, const Caller& caller, http::Request&) {
    auto status = ops::embeddings_status(state, caller);
    if (!status) return reject(std::move(status.error()));
    return json_reply(*status);
}

// One route turns the feature both on and off: the body's `enabled` is the wanted state, not a
// toggle, so it must be sent each time.
HandlerResult set_embeddings_enabled(const AppState& state, const Caller& caller,
                                     http::Request& req) {
    auto body = read_json_body<EnableBody>(req);
    if (!body) return reject(body.error());
    if (auto r = ops::set_embeddings_enabled(state, caller, body->enabled); !r)
        return reject(std::move(r.error()));
    return http::empty_response(http::Status::no_content);
}

HandlerResult reindex_embeddings(const AppState& state, const Caller& caller, http::Request&) {
    if (auto r = ops::reindex_embeddings(state, caller); !r) return reject(std::move(r.error()));
    // 202 rather than 204: the request has been taken on, and the client must not read the reply
    // as a sign that indexing is complete.
    return http::empty_response(http::Status::accepted);
}

HandlerResult suggest_related(const AppState& state, const Caller& caller, http::Request& req) {
    // The parameters come from the query string, so one that cannot be read as a RelatedQuery is
    // refused before the search starts.
    auto query = read_query<RelatedQuery>(req);
    if (!query) return reject(query.error());
    auto hits = ops::suggest_related(state, caller, *query);
    if (!hits) return reject(std::move(hits.error()));
    return json_reply(*hits);
}

}  // namespace kuv::api
