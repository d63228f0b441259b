/*
 * Turns a chain of builder calls into the JSON description of one API operation, and builds the
 * shared responses and headers that those descriptions point to. The builder calls store
 * parameters, a request body and the operation's own responses, while the flag calls only set
 * booleans. done() then merges the two: each flag becomes a reference into components/responses
 * under its status code. The same name constants serve as reference targets in done() and as keys
 * in shared_responses(), so a renamed constant stays consistent on both sides.
 */
#include "operation_docs/doc.hpp"

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"

namespace kuv::api::doc {
namespace {

// The names of components/responses, and the refusal of an access token's scopes in an
// operation that has a 403 of its own.
constexpr const char* kUnauthorized = "Unauthorized";
constexpr const char* kScopeComponent = "InsufficientScope";
constexpr const char* kTooManyRequests = "TooManyRequests";
constexpr const char* kServiceUnavailable = "ServiceUnavailable";
constexpr const char* kInsufficientStorage = "InsufficientStorage";
constexpr const char* kAnswerTooLarge = "AnswerTooLarge";
// Appended to an operation's own 403 description, hence the leading comma: such a description
// should end without a full stop.
constexpr std::string_view kScopeRefusal =
    ", or an access token whose scopes do not cover the route";

// Points at an entry of shared_responses(); a name that is missing there would leave a dangling
// reference, which nothing here checks.
ordered response_ref(std::string_view component) {
    return {{"$ref", "#/components/responses/" + std::string(component)}};
}

// Used where the message depends on the operation, so no single example would fit.
ordered error_content() {
    return {{"application/json", {{"schema", ref("ApiErrorResponse")}}}};
}

// The JSON error body with the body the server sends as its example.
ordered error_content(const ApiError& example) {
    // The example is parsed from the body the error type itself renders, so the document follows
    // any change in that format. parse() throws if the text is not valid JSON.
    return {
        {"application/json",
         {{"schema", ref("ApiErrorResponse")}, {"example", ordered::parse(example.body_json())}}}};
}

ordered retry_after() {
    return {{"Retry-After", {{"$ref", "#/components/headers/Retry-After"}}}};
}

}  // namespace

// The name is not checked against the components, so a misspelt one shows up only as an unresolved
// reference in the finished document.
ordered ref(std::string_view component) {
    return {{"$ref", "#/components/schemas/" + std::string(component)}};
}

ordered array_of(std::string_view component) {
    return {{"type", "array"}, {"items", ref(component)}};
}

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

// Parameters appear in the document in the order of these calls.
Operation& Operation::param(ordered parameter) {
    parameters_.push_back(std::move(parameter));
    return *this;
}

Operation& Operation::json_body(ordered schema) {
    return body("application/json", std::move(schema));
}

// There is one request body per operation: a second call, also through json_body(), replaces the
// first.
Operation& Operation::body(std::string_view media_type, ordered schema) {
    request_body_ = {{"content", {{media_type, {{"schema", std::move(schema)}}}}},
                     {"required", true}};
    return *this;
}

// Responses are keyed by status, so a later call with the same status replaces the earlier one.
// Two reasons for one status must therefore share a description.
Operation& Operation::respond(std::string_view status, std::string_view description) {
    responses_[std::string(status)] = {{"description", description}};
    return *this;
}

Operation& Operation::fail(std::string_view status, std::string_view description) {
    responses_[std::string(status)] = {{"description", description}, {"content", error_content()}};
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

// Sets three flags through the chain bearer, optional_bearer, reads. Only bearer_ brings the 401
// and the security entry.
Operation& Operation::bearer() {
    bearer_ = true;
    return optional_bearer();
}

// Leaves bearer_ unset, so the finished operation carries no security requirement and a caller
// without a token is not documented as refused.
Operation& Operation::optional_bearer() {
    scoped_ = true;
    return reads();
}

Operation& Operation::reads() {
    reads_ = true;
    return *this;
}

// A write also waits on the database, so it implies reads(); calling both is harmless.
Operation& Operation::writes() {
    writes_ = true;
    return reads();
}

Operation& Operation::held() {
    held_ = true;
    return *this;
}

Operation& Operation::limited() {
    limited_ = true;
    return *this;
}

// Merges the stored responses with those the flags stand for. It changes no member, so the order
// of the flag calls does not matter and a second call gives the same result.
ordered Operation::done() const {
    ordered op;
    op["tags"] = ordered::array({tag_});
    op["operationId"] = operation_id_;
    // Operations without parameters or a body omit these members instead of writing empty ones.
    if (!parameters_.empty()) op["parameters"] = parameters_;
    if (!request_body_.is_null()) op["requestBody"] = request_body_;
    // Works on a copy, because the 403 text is extended below; on the member itself a repeated
    // call would append the suffix twice.
    std::map<std::string, ordered> answers = responses_;
    // Plain assignment: the shared answer replaces an own 401, and likewise an own 429, 503 or 507
    // when the matching flag is set.
    if (bearer_) answers["401"] = response_ref(kUnauthorized);
    if (scoped_) {
        // An own 403 keeps its description and gets the scope refusal added, for example "Not the
        // board owner, or an access token whose scopes do not cover the route". Without one, the
        // shared response is referenced.
        if (auto own = answers.find("403"); own != answers.end())
            own->second["description"] =
                own->second["description"].get<std::string>() + std::string(kScopeRefusal);
        else
            answers["403"] = response_ref(kScopeComponent);
    }
    if (limited_) answers["429"] = response_ref(kTooManyRequests);
    // try_emplace leaves an operation's own 500 in place, unlike the assignments around it.
    if (held_) answers.try_emplace("500", response_ref(kAnswerTooLarge));
    if (reads_) answers["503"] = response_ref(kServiceUnavailable);
    if (writes_) answers["507"] = response_ref(kInsufficientStorage);
    ordered responses = ordered::object();
    // The map iterates in text order, which for three-digit codes is numeric order, and the
    // ordered JSON type keeps it.
    for (const auto& [status, response] : answers) responses[status] = response;
    op["responses"] = std::move(responses);
    if (bearer_) {
        ordered requirement = ordered::object();
        requirement["bearer_auth"] = ordered::array();
        op["security"] = ordered::array({std::move(requirement)});
    }
    return op;
}

// Every name that done() can reference needs an entry here. Where the server's message is fixed,
// the example comes from the matching ApiError.
ordered shared_responses() {
    ordered r = ordered::object();
    r[kAnswerTooLarge] = {
        {"description",
         "The answer, or a page of a list (one row and what goes with it), is larger than the "
         "server's answer_share lets one caller hold: no wait changes it, the server's "
         "answer_share must be raised. The message says which: \"this answer is larger ...\" or "
         "\"a page of this list is larger ...\""},
        {"content", error_content(ApiError::internal(std::string(kWholeAnswerShareMessage)))}};
    r[kScopeComponent] = {
        {"description",
         "An OAuth access token whose scopes do not cover the route (see the README's table of "
         "scopes)"},
        {"content", error_content(ApiError::forbidden(std::string(kInsufficientScope)))}};
    r[kInsufficientStorage] = {
        {"description",
         "The disk is full: nothing of the request was kept, and it may be repeated once there is "
         "room"},
        {"content", error_content(ApiError(storage::StorageError::full("")))}};
    // Two media types share this status: the JSON error, and the plain text described below. The
    // second is added to the content object before it is moved into the response.
    ordered unavailable = error_content(ApiError(storage::StorageError::busy("")));
    unavailable["text/plain"] = {{"schema", {{"type", "string"}}}};
    r[kServiceUnavailable] = {
        {"description",
         "The database is busy (a wait on it ran out), or a read's answer finds no room among "
         "the answers that wait for their readers: nothing was changed, and the request may be "
         "repeated after the Retry-After seconds. A server that can start no thread for the "
         "request answers the plain text \"Service Unavailable\" instead, without Retry-After"},
        {"headers", retry_after()},
        {"content", std::move(unavailable)}};
    // No example is given, since the message names what was limited and differs between
    // operations.
    r[kTooManyRequests] = {
        {"description",
         "A limit on these requests from the caller's address (an IPv6 /64 as one) was "
         "reached: the request may be repeated after the Retry-After seconds"},
        {"headers", retry_after()},
        {"content", error_content()}};
    r[kUnauthorized] = {{"description",
                         "Unauthorized: no bearer token, or one that is invalid or expired, or "
                         "whose device is gone"},
                        {"content", error_content(ApiError::unauthorized())}};
    return r;
}

// The key must match the reference written by retry_after(). The minimum of 1 tells clients that a
// zero wait is not sent.
ordered shared_headers() {
    return {{"Retry-After",
             {{"description", "Whole seconds to wait before the request is repeated"},
              {"schema", {{"type", "integer"}, {"minimum", 1}}}}}};
}

}  // namespace kuv::api::doc
