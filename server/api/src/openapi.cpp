/*
 * Builds the API's OpenAPI document from the route table and the record types. Routes that have a
 * describing function are grouped by path and method, then written out in a fixed order; the
 * record schemas are gathered by name and added as components. The document is an ordered JSON
 * value, so the order of assignments is the order of the output, and sorted maps keep that output
 * the same however the table is arranged. Clashing names or operations throw logic_error instead
 * of silently replacing one another.
 */
#include "kuv/api/openapi.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "kuv/api/records/boards.hpp"
#include "kuv/api/records/error_records.hpp"
#include "kuv/api/records/health.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/records/link.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/records/sharing.hpp"
#include "kuv/platform/json/schema.hpp"
#include "operation_docs/doc.hpp"
#include "routes/route_table.hpp"

namespace kuv::api {
namespace {

using doc::ordered;

// Operations within one path are written in this order, whatever order the table has them in.
constexpr std::pair<http::Method, const char*> kMethodOrder[] = {
    {http::Method::get, "get"},         {http::Method::post, "post"},
    {http::Method::put, "put"},         {http::Method::delete_, "delete"},
    {http::Method::options, "options"}, {http::Method::head, "head"},
    {http::Method::patch, "patch"},     {http::Method::trace, "trace"}};

using Schemas = std::map<std::string, nlohmann::json>;  // written in byte order of the names

// The name is copied into the map, not moved, because the error message still needs it when the
// insertion fails.
void add_schema(Schemas& schemas, std::string name, nlohmann::json schema) {
    // The names are fixed, so a clash is a programming error.
    if (!schemas.emplace(name, std::move(schema)).second)
        throw std::logic_error("two component schemas named " + name);
}

// Both the component's name and its schema come from the record type T, so a reference written by
// hand as text must match the name that component_schema gives.
template <class T>
void add_component(Schemas& schemas) {
    auto c = json::component_schema<T>();
    add_schema(schemas, std::move(c.name), std::move(c.schema));
}

// A record type used in an operation's reference has to be added here too, since nothing in this
// function looks at the operations. The order of the calls does not matter: the map sorts by name.
Schemas component_schemas() {
    Schemas s;
    add_component<HealthResponse>(s);
    add_component<RegisterBody>(s);
    add_component<RegisterResponse>(s);
    add_component<RegisterIdentityBody>(s);
    add_component<RegisterDeviceBody>(s);
    add_component<RegisterDeviceResponse>(s);
    add_component<InitLinkResponse>(s);
    add_component<LinkInfoResponse>(s);
    add_component<LinkStatusResponse>(s);
    add_component<ConfirmLinkBody>(s);
    add_component<IdentityResponse>(s);
    add_component<UpdateNameBody>(s);
    add_component<BoardResponse>(s);
    add_component<CreateBoardBody>(s);
    add_component<PatchBoardBody>(s);
    add_component<ReorderItem>(s);
    add_component<BoardShareResponse>(s);
    add_component<ShareBoardBody>(s);
    add_component<SharedBoardResponse>(s);
    add_component<NoteMetadata>(s);
    add_component<CreateNoteBody>(s);
    add_component<PatchNoteBody>(s);
    add_component<ShareEntry>(s);
    add_component<SharedNoteEntry>(s);
    add_component<ShareBody>(s);
    add_component<InviteResponse>(s);
    add_component<CreateInviteBody>(s);
    add_component<DeviceResponse>(s);
    add_component<RenameBody>(s);
    add_component<ApiErrorCode>(s);
    add_component<ApiErrorResponse>(s);
    add_component<JournalNoteResponse>(s);
    // UUID fields and path parameters refer to this component; without it the references
    // would not resolve.
    add_schema(s, "Uuid", nlohmann::json{{"type", "string"}, {"format", "uuid"}});
    return s;
}

// Goes through text because the two JSON types store objects differently. Plain nlohmann::json
// sorts its members, so the members of a converted schema come out in alphabetical order.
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

    // The routes with an operation, built or not; the others are not documented.
    std::map<std::string, std::map<http::Method, ordered>> paths;
    for (const Route& route : route_table()) {
        if (!route.doc) continue;
        // The converted path is the key, so routes whose table paths convert to the same text
        // share one path item, and clash if they also share a method.
        std::string path = openapi_path(route.path);
        if (!paths[path].emplace(route.method, route.doc()).second)
            throw std::logic_error("two operations on " + path);
    }
    // Starts as an object so that no documented routes would give {} and not null.
    ordered out_paths = ordered::object();
    for (auto& [path, methods] : paths) {
        ordered item = ordered::object();
        // Walks the fixed method order and picks what the path has: a path with patch, delete and
        // get is written as get, delete, patch.
        for (auto [method, word] : kMethodOrder)
            if (auto it = methods.find(method); it != methods.end()) item[word] = it->second;
        // Catches a method missing from kMethodOrder, which the loop above would drop unnoticed:
        // with two operations of which one has no word, item holds 1 and methods holds 2, so this
        // throws.
        if (item.size() != methods.size())
            throw std::logic_error("an operation on " + path + " has no OpenAPI method");
        out_paths[path] = std::move(item);
    }
    doc["paths"] = std::move(out_paths);

    ordered components;
    ordered out_schemas = ordered::object();
    // The map is already sorted by name, and the ordered object keeps that order.
    for (auto& [name, schema] : component_schemas()) out_schemas[name] = to_ordered(schema);
    components["schemas"] = std::move(out_schemas);
    components["responses"] = doc::shared_responses();
    components["headers"] = doc::shared_headers();
    doc["components"] = std::move(components);

    doc["tags"] = ordered::array();
    // An array and not a map, because the tags appear in the document in the order written here.
    // The names match operations by text, as with the "boards" given to Operation.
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

    // Added last, once components and tags are in place.
    doc["components"]["securitySchemes"] =
        ordered{{"bearer_auth", {{"type", "http"}, {"scheme", "bearer"}, {"bearerFormat", "JWT"}}}};
    return doc;
}

}  // namespace kuv::api
