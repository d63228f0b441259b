#include "kuv/api/openapi.hpp"

#include <map>
#include <string>
#include <vector>

#include "kuv/api/records/error_records.hpp"
#include "kuv/api/records/health.hpp"
#include "kuv/platform/json/schema.hpp"

namespace kuv::api {
namespace {

using ordered = nlohmann::ordered_json;

// Operations within one path are written in this order, whatever order they were added in.
constexpr const char* kMethodOrder[] = {"get",     "post", "put",   "delete",
                                        "options", "head", "patch", "trace"};

struct Operation {
    std::string path;
    std::string method;
    ordered body;
};

ordered json_response(const char* description, const char* schema) {
    return {{"description", description},
            {"content",
             {{"application/json",
               {{"schema", {{"$ref", std::string("#/components/schemas/") + schema}}}}}}}};
}

std::vector<Operation> operations() {
    std::vector<Operation> ops;
    ops.push_back(
        {"/health", "get",
         ordered{{"tags", {"health"}},
                 {"operationId", "health"},
                 {"responses", {{"200", json_response("Server is healthy", "HealthResponse")}}}}});
    return ops;
}

template <class T>
void add_component(std::map<std::string, nlohmann::json>& schemas) {
    auto c = json::component_schema<T>();
    schemas.emplace(c.name, std::move(c.schema));
}

ordered to_ordered(const nlohmann::json& j) {
    return ordered::parse(j.dump());
}

}  // namespace

ordered ApiDoc::openapi() {
    ordered doc;
    doc["openapi"] = "3.0.3";
    doc["info"] = ordered{
        {"title", "kuv API"},
        {"description",
         "Universal encrypted note system — digital post-its. Identity is a local UUID with a "
         "friendly name; no email or password required."},
        {"license", {{"name", ""}}},
        {"version", "1.0.0"}};

    std::map<std::string, std::map<std::string, ordered>> paths;
    for (auto& op : operations()) paths[op.path][op.method] = std::move(op.body);
    ordered out_paths = ordered::object();
    for (auto& [path, methods] : paths) {
        ordered item = ordered::object();
        for (const char* m : kMethodOrder)
            if (auto it = methods.find(m); it != methods.end()) item[m] = it->second;
        out_paths[path] = std::move(item);
    }
    doc["paths"] = std::move(out_paths);

    std::map<std::string, nlohmann::json> schemas;
    add_component<HealthResponse>(schemas);
    add_component<ApiErrorCode>(schemas);
    add_component<ApiErrorResponse>(schemas);
    // UUID fields and path parameters refer to this component.
    schemas.emplace("Uuid", nlohmann::json{{"type", "string"}, {"format", "uuid"}});
    ordered components;
    ordered out_schemas = ordered::object();
    for (auto& [name, schema] : schemas) out_schemas[name] = to_ordered(schema);
    components["schemas"] = std::move(out_schemas);
    components["securitySchemes"] =
        ordered{{"bearer_auth", {{"type", "http"}, {"scheme", "bearer"}, {"bearerFormat", "JWT"}}}};
    doc["components"] = std::move(components);

    doc["tags"] = ordered::array();
    const std::pair<const char*, const char*> tags[] = {
        {"health", "Health check"},
        {"auth", "Registration and device authentication"},
        {"link", "Device linking via QR code flow"},
        {"identity", "Identity and friendly name management"},
        {"boards", "Board CRUD"},
        {"notes", "Note CRUD and blob storage"},
        {"shares", "Note and board sharing"},
        {"invites", "Invite token management"},
        {"devices", "Device management"},
        {"export", "Full data export"},
        {"journal", "Journal entry management"},
    };
    for (auto [name, description] : tags)
        doc["tags"].push_back(ordered{{"name", name}, {"description", description}});
    return doc;
}

}  // namespace kuv::api
