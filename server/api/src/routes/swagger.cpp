// Swagger UI's page, scripts and styles, and the OpenAPI document it loads; all answer from
// memory, with the one copy the program holds.
#include "kuv/api/openapi.hpp"
#include "kuv/api/routes.hpp"
#include "kuv/platform/embedded.hpp"
#include "routes/handlers.hpp"

namespace kuv::api::swagger_dist {
const std::vector<platform::EmbeddedFile>& embedded_files();
}

namespace kuv::api {

http::Handler swagger_ui_files(const std::shared_ptr<const AppState>&) {
    return [](http::Request& req) {
        std::string_view name = req.tail();
        while (!name.empty() && name.front() == '/') name.remove_prefix(1);
        if (name.empty()) name = "index.html";
        for (const auto& f : swagger_dist::embedded_files()) {
            if (f.name == name) return embedded_answer(mime_type_for(name), f);
        }
        return http::empty_response(http::Status::not_found);
    };
}

http::Handler openapi_document(const std::shared_ptr<const AppState>&) {
    // Built once: every call answers the same bytes.
    auto document = std::make_shared<const std::string>(ApiDoc::openapi().dump());
    return [document](http::Request&) {
        http::Response r = http::json_response(http::Status::ok, {});
        r.shared = http::SharedBody{*document, document};
        return r;
    };
}

}  // namespace kuv::api
