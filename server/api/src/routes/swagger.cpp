#include "kuv/api/openapi.hpp"
#include "kuv/api/routes.hpp"
#include "kuv/platform/embedded.hpp"
#include "routes/route_groups.hpp"

namespace kuv::api::swagger_dist {
const std::vector<platform::EmbeddedFile>& embedded_files();
}

namespace kuv::api {

void add_swagger_routes(http::Router& router) {
    router.redirect("/swagger-ui", "/swagger-ui/");
    router.get(
        "/swagger-ui/*rest",
        [](http::Request& req) {
            std::string_view name = req.tail();
            while (!name.empty() && name.front() == '/') name.remove_prefix(1);
            if (name.empty()) name = "index.html";
            for (const auto& f : swagger_dist::embedded_files()) {
                if (f.name != name) continue;
                http::Response r;
                r.headers.set("content-type", mime_type_for(name));
                r.body.assign(f.text());
                return r;
            }
            return http::empty_response(http::Status::not_found);
        },
        http::Blocking::never);
    // Built once: every call answers the same bytes.
    auto document = std::make_shared<const std::string>(ApiDoc::openapi().dump());
    router.get(
        "/api-docs/openapi.json",
        [document](http::Request&) { return http::json_response(http::Status::ok, *document); },
        http::Blocking::never);
}

}  // namespace kuv::api
