#pragma once
// The OpenAPI 3.0.3 document of the REST API, built from the operations' own descriptions and the
// records' component schemas. Built once for the router and once per `kuv-server openapi`.
#include <nlohmann/json.hpp>

namespace kuv::api {

struct ApiDoc {
    // Members in document order; paths, schemas and security schemes in byte order of their names.
    static nlohmann::ordered_json openapi();
};

}  // namespace kuv::api
