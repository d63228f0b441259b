// The route table, in the order the system lists its routes. Route groups that are not built yet
// are simply not registered, so the table never names a handler that does not exist.
#include "kuv/api/routes.hpp"
#include "routes/route_groups.hpp"

namespace kuv::api {

http::Router api_routes(std::shared_ptr<const AppState> state) {
    http::Router router;
    add_swagger_routes(router);
    add_health_routes(router, state);
    add_notes_routes(router, state);
    add_pages_routes(router, state);
    add_journal_routes(router, state);
    add_boards_routes(router, state);
    add_export_routes(router, state);
    add_blocks_routes(router, state);
    add_tags_routes(router, state);
    add_suggestions_routes(router, state);
    add_embeddings_routes(router, state);
    add_ws_routes(router, state);
    router.fallback([](http::Request& req) { return serve_spa(req.path()); },
                    http::Blocking::never);
    return router;
}

}  // namespace kuv::api
