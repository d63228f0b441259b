/*
 * Builds the JSON of one documented operation. The chained calls only collect parts in the
 * Operation's fields, and done() puts them together in the fixed member order, so the calls may
 * come in any order except that parameters keep theirs. The free functions make the small schema
 * and parameter objects that are passed in.
 */
#include "openapi/doc.hpp"

namespace kuv::api::doc {

// Only writes the reference text and does not check that the component exists: ref("Uuid") gives
// "#/components/schemas/Uuid".
ordered ref(std::string_view component) {
    return {{"$ref", "#/components/schemas/" + std::string(component)}};
}

ordered array_of(std::string_view component) {
    return {{"type", "array"}, {"items", ref(component)}};
}

// Relies on the "Uuid" component, which openapi.cpp adds by hand because no record type provides
// it.
ordered uuid_path_param(std::string_view name, std::string_view description) {
    return {{"name", name},
            {"in", "path"},
            {"description", description},
            {"required", true},
            {"schema", ref("Uuid")}};
}

ordered text_path_param(std::string_view name, std::string_view description) {
    return {{"name", name},
            {"in", "path"},
            {"description", description},
            {"required", true},
            {"schema", {{"type", "string"}}}};
}

Operation::Operation(std::string tag, std::string operation_id)
    : tag_(std::move(tag)), operation_id_(std::move(operation_id)) {}

Operation& Operation::param(ordered parameter) {
    parameters_.push_back(std::move(parameter));
    return *this;
}

Operation& Operation::json_body(ordered schema) {
    return body("application/json", std::move(schema));
}

// An operation has one request body, so a second call, also through json_body, replaces the first.
Operation& Operation::body(std::string_view media_type, ordered schema) {
    request_body_ = {{"content", {{media_type, {{"schema", std::move(schema)}}}}},
                     {"required", true}};
    return *this;
}

// Assigns by status, so repeating one overwrites it: respond("200", ...) after respond_json("200",
// ...) loses the content.
Operation& Operation::respond(std::string_view status, std::string_view description) {
    responses_[std::string(status)] = {{"description", description}};
    return *this;
}

Operation& Operation::respond_json(std::string_view status, std::string_view description,
                                   ordered schema) {
    responses_[std::string(status)] = {
        {"description", description},
        {"content", {{"application/json", {{"schema", std::move(schema)}}}}}};
    return *this;
}

Operation& Operation::respond_json(std::string_view status, std::string_view description,
                                   ordered schema, ordered example) {
    responses_[std::string(status)] = {
        {"description", description},
        {"content",
         {{"application/json", {{"schema", std::move(schema)}, {"example", std::move(example)}}}}}};
    return *this;
}

Operation& Operation::bearer() {
    bearer_ = true;
    return *this;
}

ordered Operation::done() const {
    ordered op;
    op["tags"] = ordered::array({tag_});
    op["operationId"] = operation_id_;
    // Parameters and request body are left out when unset, so the output has no empty array or
    // null for them.
    if (!parameters_.empty()) op["parameters"] = parameters_;
    if (!request_body_.is_null()) op["requestBody"] = request_body_;
    ordered responses = ordered::object();
    // The map yields "200", "401", "404" in text order, which for three-digit codes is also
    // numeric order.
    for (const auto& [status, response] : responses_) responses[status] = response;
    op["responses"] = std::move(responses);
    if (bearer_) {
        ordered requirement = ordered::object();
        // "bearer_auth" must match the name under securitySchemes in openapi.cpp, or the
        // requirement points at nothing.
        requirement["bearer_auth"] = ordered::array();
        op["security"] = ordered::array({std::move(requirement)});
    }
    return op;
}

}  // namespace kuv::api::doc
