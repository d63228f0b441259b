// The OpenAPI document: its members and their order, the documented operations, the component
// schemas and that every reference in it resolves.
#include "kuv/api/openapi.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "routes/route_table.hpp"

using kuv::api::ApiDoc;
using ordered = nlohmann::ordered_json;

namespace {

// ordered_json iterates in insertion order, so comparing this vector with an expected one checks
// the order of the members as well as their names.
std::vector<std::string> keys(const ordered& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

// Walks the value depth first, through objects and arrays, and gathers the target of each "$ref".
// Strings, numbers and other scalars end the descent, and the set folds repeated references into
// one.
void collect_refs(const ordered& value, std::set<std::string>& out) {
    if (value.is_object()) {
        for (const auto& [k, v] : value.items()) {
            // The value under "$ref" has to be a string: get throws on another type, which fails
            // the calling test. The recursion below then visits that string too and adds nothing.
            if (k == "$ref") out.insert(v.get<std::string>());
            collect_refs(v, out);
        }
    } else if (value.is_array()) {
        for (const auto& v : value) collect_refs(v, out);
    }
}

// GoogleTest constructs the fixture anew for each test, so each one starts from a freshly built
// document, and a lookup that inserts a member in one test cannot be seen by the next.
class OpenApiDocument : public ::testing::Test {
  protected:
    ordered doc = ApiDoc::openapi();
    // Indexing a non-const document inserts what is missing, so an unknown path or method comes
    // back as null and shows up as a mismatch against the expected text. Such an insertion can
    // move the neighbouring members, because ordered_json stores them in a vector; do not keep an
    // earlier reference across it.
    const ordered& op(const char* path, const char* method) { return doc["paths"][path][method]; }
};

}  // namespace

TEST_F(OpenApiDocument, HeaderAndMemberOrder) {
    EXPECT_EQ(keys(doc),
              (std::vector<std::string>{"openapi", "info", "paths", "components", "tags"}));
    EXPECT_EQ(doc["openapi"], "3.0.3");
    // dump() writes compact JSON in stored order, so one string comparison covers names, values,
    // types and order together. Non-ASCII characters such as the dash are written as they are, not
    // escaped, and the literal must hold the same UTF-8 bytes.
    EXPECT_EQ(
        doc["info"].dump(),
        R"({"title":"kuv API","description":"Universal encrypted note system — digital post-its. Identity is a local UUID with a friendly name; no email or password required.","license":{"name":""},"version":"1.0.0"})");
    EXPECT_EQ(keys(doc["components"]),
              (std::vector<std::string>{"schemas", "responses", "headers", "securitySchemes"}));
    // These are the answers that operations share by "$ref" instead of spelling them out. They
    // stand in alphabetical order; a new one has to be added to this list at its place.
    EXPECT_EQ(
        keys(doc["components"]["responses"]),
        (std::vector<std::string>{"AnswerTooLarge", "InsufficientScope", "InsufficientStorage",
                                  "ServiceUnavailable", "TooManyRequests", "Unauthorized"}));
    EXPECT_EQ(
        doc["components"]["headers"].dump(),
        R"({"Retry-After":{"description":"Whole seconds to wait before the request is repeated","schema":{"type":"integer","minimum":1}}})");
    // The key bearer_auth is the name that an operation's security member refers to, so renaming
    // it here means changing the operations as well.
    EXPECT_EQ(doc["components"]["securitySchemes"].dump(),
              R"({"bearer_auth":{"type":"http","scheme":"bearer","bearerFormat":"JWT"}})");
    // The adjacent raw literals join into one string with nothing between them, so the commas that
    // separate the tags are inside the pieces. The order is a chosen one, starting with health,
    // not an alphabetical one.
    EXPECT_EQ(doc["tags"].dump(),
              R"([{"name":"health","description":"Health check"},)"
              R"({"name":"auth","description":"Registration and device authentication"},)"
              R"({"name":"link","description":"Device linking via QR code flow"},)"
              R"({"name":"identity","description":"Identity and friendly name management"},)"
              R"({"name":"boards","description":"Board CRUD"},)"
              R"({"name":"notes","description":"Note CRUD and blob storage"},)"
              R"({"name":"shares","description":"Note and board sharing"},)"
              R"({"name":"invites","description":"Invite token management"},)"
              R"({"name":"devices","description":"Device management"},)"
              R"({"name":"export","description":"Full data export"},)"
              R"({"name":"journal","description":"Journal entry management"}])");
}

// Every operation as "METHOD path operationId tag security", in written order: paths in byte
// order, methods get, post, put, delete, options, head, patch, trace.
TEST_F(OpenApiDocument, OperationsInWrittenOrder) {
    std::vector<std::string> seen;
    // Both loops follow the stored order and the result is compared as a vector, so an operation
    // written at the wrong place fails just as a missing one does.
    for (const auto& [path, item] : doc["paths"].items())
        for (const auto& [method, o] : item.items()) {
            std::string security = "none";
            // Looked for with contains first, because an absent member is a case of its own here:
            // it marks an operation that needs no token and keeps the word "none".
            if (o.contains("security")) security = o["security"].dump();
            // The tags go in as JSON text with their brackets and quotes. The health check, for
            // example, gives: get /health health ["health"] none.
            seen.push_back(method + " " + path + " " + o["operationId"].get<std::string>() + " " +
                           o["tags"].dump() + " " + security);
        }
    // The inner empty array is the scheme's scope list. An operation that takes a bearer token
    // carries exactly this text; the six that end in "none" are open to callers without one.
    const std::string b = R"([{"bearer_auth":[]}])";
    // In byte order the brace sorts after the lowercase letters, so /boards/shared comes before
    // /boards/{id}, and /link/status/{token} before /link/{token}. A path also precedes its own
    // extensions. Within /boards/{id} the methods then run get, delete, patch, following the
    // method order and not the alphabet.
    const std::vector<std::string> expected = {
        "post /auth/device register_device [\"auth\"] " + b,
        "post /auth/register register_identity [\"auth\"] none",
        "get /boards list_boards [\"boards\"] " + b,
        "post /boards create_board [\"boards\"] " + b,
        "get /boards/shared get_boards_shared_with_me [\"shares\"] " + b,
        "get /boards/{id} get_board [\"boards\"] " + b,
        "delete /boards/{id} delete_board [\"boards\"] " + b,
        "patch /boards/{id} patch_board [\"boards\"] " + b,
        "patch /boards/{id}/reorder reorder_board [\"boards\"] " + b,
        "get /boards/{id}/shares list_board_shares [\"shares\"] " + b,
        "post /boards/{id}/shares share_board [\"shares\"] " + b,
        "delete /boards/{id}/shares/{identity_id} revoke_board_share [\"shares\"] " + b,
        "get /devices list_devices [\"devices\"] " + b,
        "delete /devices/{id} delete_device [\"devices\"] " + b,
        "post /devices/{id}/rename rename_device [\"devices\"] " + b,
        "get /export export_data [\"export\"] " + b,
        "get /health health [\"health\"] none",
        "get /identity/contacts get_recent_contacts [\"identity\"] " + b,
        "get /identity/lookup/{name} lookup_by_name [\"identity\"] " + b,
        "get /identity/me get_me [\"identity\"] " + b,
        "patch /identity/me update_me [\"identity\"] " + b,
        "get /invites list_invites [\"invites\"] " + b,
        "post /invites create_invite [\"invites\"] " + b,
        "delete /invites/{token} revoke_invite [\"invites\"] " + b,
        "get /journal list_journal [\"journal\"] " + b,
        "post /link/confirm confirm_link [\"link\"] " + b,
        "post /link/init init_link [\"link\"] none",
        "get /link/status/{token} link_status [\"link\"] none",
        "get /link/{token} get_link [\"link\"] none",
        "get /notes list_notes [\"notes\"] " + b,
        "post /notes create_note [\"notes\"] " + b,
        "get /notes/shared get_shared_with_me [\"shares\"] " + b,
        "get /notes/{id} get_note [\"notes\"] " + b,
        "delete /notes/{id} delete_note [\"notes\"] " + b,
        "patch /notes/{id} patch_note [\"notes\"] " + b,
        "get /notes/{id}/blob get_blob [\"notes\"] " + b,
        "put /notes/{id}/blob put_blob [\"notes\"] " + b,
        "get /notes/{id}/shares list_shares [\"shares\"] " + b,
        "post /notes/{id}/shares share_note [\"shares\"] " + b,
        "delete /notes/{id}/shares/{identity_id} delete_share [\"shares\"] " + b,
        "post /register register [\"auth\"] none",
    };
    // The 41 operations listed share 30 paths, since /boards/{id} alone has three. This count also
    // notices a path entry with no operation in it, which the list of operations would not show.
    EXPECT_EQ(doc["paths"].size(), 30u);
    EXPECT_EQ(seen, expected);
}

// A sample of operations is compared in full, down to the order of members: tags, operationId,
// then parameters and requestBody where there are any, responses, and security last. Response
// statuses rise within each operation.
TEST_F(OpenApiDocument, OperationDescriptions) {
    struct Case {
        const char* path;
        const char* method;
        // The raw literals need the extra delimiter j because some descriptions end in a
        // parenthesis followed by a quote, as in "Identity registered (stub)", which would close a
        // plain raw string early. A text split over two literals is joined with nothing added.
        const char* json;
    } cases[] =
        {
            // A stub that reads nothing and runs on the connection's thread: no failure of its own.
            {"/auth/register", "post",
             R"j({"tags":["auth"],"operationId":"register_identity","requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/RegisterIdentityBody"}}},"required":true},"responses":{"201":{"description":"Identity registered (stub)"}}})j"},
            {"/auth/device", "post",
             R"j({"tags":["auth"],"operationId":"register_device","requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/RegisterDeviceBody"}}},"required":true},"responses":{"201":{"description":"Device registered, returns JWT","content":{"application/json":{"schema":{"$ref":"#/components/schemas/RegisterDeviceResponse"}}}},"400":{"description":"Invalid request","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"401":{"$ref":"#/components/responses/Unauthorized"},)j"
             R"j("403":{"description":"The identity is not the caller's, or an access token whose scopes do not cover the route","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"500":{"description":"The device_id names a device already; nothing was written","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"503":{"$ref":"#/components/responses/ServiceUnavailable"},"507":{"$ref":"#/components/responses/InsufficientStorage"}},"security":[{"bearer_auth":[]}]})j"},
            {"/health", "get",
             R"j({"tags":["health"],"operationId":"health","responses":{"200":{"description":"Server is healthy","content":{"application/json":{"schema":{"$ref":"#/components/schemas/HealthResponse"}}}}}})j"},
            {"/notes", "get",
             R"j({"tags":["notes"],"operationId":"list_notes","parameters":[{"name":"board_id","in":"query","required":true,"schema":{"$ref":"#/components/schemas/Uuid"}}],"responses":{"200":{"description":"List of notes for the board","content":{"application/json":{"schema":{"type":"array","items":{"$ref":"#/components/schemas/NoteMetadata"}}}}},"401":{"$ref":"#/components/responses/Unauthorized"},"403":{"description":"No access to this board, or an access token whose scopes do not cover the route","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"500":{"$ref":"#/components/responses/AnswerTooLarge"},"503":{"$ref":"#/components/responses/ServiceUnavailable"}},"security":[{"bearer_auth":[]}]})j"},
            {"/notes", "post",
             R"j({"tags":["notes"],"operationId":"create_note","requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/CreateNoteBody"}}},"required":true},"responses":{"201":{"description":"Note created","content":{"application/json":{"schema":{"type":"object"},"example":{"id":"550e8400-e29b-41d4-a716-446655440000"}}}},"400":{"description":"Unknown note_type","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"401":{"$ref":"#/components/responses/Unauthorized"},"403":{"description":"No access to this board, or an access token whose scopes do not cover the route","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"503":{"$ref":"#/components/responses/ServiceUnavailable"},"507":{"$ref":"#/components/responses/InsufficientStorage"}},"security":[{"bearer_auth":[]}]})j"},
            {"/notes/{id}/blob", "get",
             R"j({"tags":["notes"],"operationId":"get_blob","parameters":[{"name":"id","in":"path","description":"Note ID","required":true,"schema":{"$ref":"#/components/schemas/Uuid"}}],"responses":{"200":{"description":"Raw blob content (application/octet-stream)"},"401":{"$ref":"#/components/responses/Unauthorized"},"403":{"description":"No access to this board, or an access token whose scopes do not cover the route","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"404":{"description":"Note not found","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"503":{"$ref":"#/components/responses/ServiceUnavailable"}},"security":[{"bearer_auth":[]}]})j"},
            {"/notes/{id}/blob", "put",
             R"j({"tags":["notes"],"operationId":"put_blob","parameters":[{"name":"id","in":"path","description":"Note ID","required":true,"schema":{"$ref":"#/components/schemas/Uuid"}}],"requestBody":{"content":{"application/octet-stream":{"schema":{"type":"string","format":"binary"}}},"required":true},"responses":{"200":{"description":"Blob uploaded"},"401":{"$ref":"#/components/responses/Unauthorized"},"403":{"description":"Board is read-only, or an access token whose scopes do not cover the route","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"404":{"description":"Note not found","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"503":{"$ref":"#/components/responses/ServiceUnavailable"},"507":{"$ref":"#/components/responses/InsufficientStorage"}},"security":[{"bearer_auth":[]}]})j"},
            {"/boards/{id}/reorder", "patch",
             R"j({"tags":["boards"],"operationId":"reorder_board","parameters":[{"name":"id","in":"path","description":"Board ID","required":true,"schema":{"$ref":"#/components/schemas/Uuid"}}],"requestBody":{"content":{"application/json":{"schema":{"type":"array","items":{"$ref":"#/components/schemas/ReorderItem"}}}},"required":true},"responses":{"200":{"description":"Notes reordered"},"401":{"$ref":"#/components/responses/Unauthorized"},"403":{"description":"No write permission on one of the notes, or an access token whose scopes do not cover the route","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"503":{"$ref":"#/components/responses/ServiceUnavailable"},"507":{"$ref":"#/components/responses/InsufficientStorage"}},"security":[{"bearer_auth":[]}]})j"},
            {"/boards/{id}/shares/{identity_id}", "delete",
             R"j({"tags":["shares"],"operationId":"revoke_board_share","parameters":[{"name":"id","in":"path","description":"Board ID","required":true,"schema":{"$ref":"#/components/schemas/Uuid"}},{"name":"identity_id","in":"path","description":"Identity to revoke access from","required":true,"schema":{"type":"string"}}],"responses":{"200":{"description":"Share revoked"},"401":{"$ref":"#/components/responses/Unauthorized"},"403":{"description":"Not the board owner, or an access token whose scopes do not cover the route","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"404":{"description":"Share not found","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"503":{"$ref":"#/components/responses/ServiceUnavailable"},"507":{"$ref":"#/components/responses/InsufficientStorage"}},"security":[{"bearer_auth":[]}]})j"},
            {"/journal",
             "get", R"j({"tags":["journal"],"operationId":"list_journal","parameters":[{"name":"since","in":"query","description":"ISO 8601 datetime; defaults to 30 days ago","required":false,"schema":{"type":"string","nullable":true}}],"responses":{"200":{"description":"List of journal entries","content":{"application/json":{"schema":{"type":"array","items":{"$ref":"#/components/schemas/JournalNoteResponse"}}}}},"400":{"description":"since is no ISO 8601 datetime","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"401":{"$ref":"#/components/responses/Unauthorized"},"403":{"$ref":"#/components/responses/InsufficientScope"},"500":{"$ref":"#/components/responses/AnswerTooLarge"},"503":{"$ref":"#/components/responses/ServiceUnavailable"}},"security":[{"bearer_auth":[]}]})j"},
            {"/link/{token}", "get",
             R"j({"tags":["link"],"operationId":"get_link","parameters":[{"name":"token","in":"path","description":"Link session token","required":true,"schema":{"type":"string"}}],"responses":{"200":{"description":"Link session details","content":{"application/json":{"schema":{"$ref":"#/components/schemas/LinkInfoResponse"}}}},"404":{"description":"Session not found","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"503":{"$ref":"#/components/responses/ServiceUnavailable"}}})j"},
            {"/export", "get",
             R"j({"tags":["export"],"operationId":"export_data","responses":{"200":{"description":"Full data export as JSON (all boards and notes with content)"},"401":{"$ref":"#/components/responses/Unauthorized"},"403":{"$ref":"#/components/responses/InsufficientScope"},"404":{"description":"Identity not found","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ApiErrorResponse"}}}},"500":{"$ref":"#/components/responses/AnswerTooLarge"},"503":{"$ref":"#/components/responses/ServiceUnavailable"}},"security":[{"bearer_auth":[]}]})j"},
        };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the message
    // names the operation, which is hard to find in two long strings.
    for (const auto& c : cases)
        EXPECT_EQ(op(c.path, c.method).dump(), c.json) << c.method << " " << c.path;
}

TEST_F(OpenApiDocument, ComponentSchemas) {
    // This is a const reference, and [] on a const object inserts nothing and requires the key to
    // exist. The schema names used further down must therefore be real ones.
    const auto& schemas = doc["components"]["schemas"];
    // The names are in byte order, where capitals come before lowercase letters: ShareEntry stands
    // before SharedBoardResponse because E sorts before d. A new schema has to be placed by the
    // same rule.
    EXPECT_EQ(keys(schemas), (std::vector<std::string>{"ApiErrorCode",
                                                       "ApiErrorResponse",
                                                       "BoardResponse",
                                                       "BoardShareResponse",
                                                       "ConfirmLinkBody",
                                                       "CreateBoardBody",
                                                       "CreateInviteBody",
                                                       "CreateNoteBody",
                                                       "DeviceResponse",
                                                       "HealthResponse",
                                                       "IdentityResponse",
                                                       "InitLinkResponse",
                                                       "InviteResponse",
                                                       "JournalNoteResponse",
                                                       "LinkInfoResponse",
                                                       "LinkStatusResponse",
                                                       "NoteMetadata",
                                                       "PatchBoardBody",
                                                       "PatchNoteBody",
                                                       "RegisterBody",
                                                       "RegisterDeviceBody",
                                                       "RegisterDeviceResponse",
                                                       "RegisterIdentityBody",
                                                       "RegisterResponse",
                                                       "RenameBody",
                                                       "ReorderItem",
                                                       "ShareBoardBody",
                                                       "ShareBody",
                                                       "ShareEntry",
                                                       "SharedBoardResponse",
                                                       "SharedNoteEntry",
                                                       "UpdateNameBody",
                                                       "Uuid"}));
    // Members inside a component schema are alphabetical (format before type, then properties,
    // required, type), unlike the inline schemas of the operations, where type comes first. The
    // required arrays are the exception and keep an order of their own: CreateNoteBody has
    // note_type, board_id, blob_key, size. In these cases a nullable property is absent from
    // required, and PatchNoteBody, where all are nullable, has no required member at all.
    struct Case {
        const char* name;
        const char* json;
    } cases[] = {
        {"Uuid", R"j({"format":"uuid","type":"string"})j"},
        {"ApiErrorResponse",
         R"j({"properties":{"code":{"$ref":"#/components/schemas/ApiErrorCode"},"details":{"description":"Optional machine-readable details (validation errors, etc.).","nullable":true},"message":{"type":"string"},"protocol_version":{"description":"Wire protocol version of the server that produced this error.","type":"string"}},"required":["code","message","protocol_version"],"type":"object"})j"},
        {"CreateNoteBody",
         R"j({"properties":{"blob_key":{"type":"string"},"board_id":{"$ref":"#/components/schemas/Uuid"},"color":{"nullable":true,"type":"string"},"note_type":{"description":"\"text\" | \"voice\" | \"image\"","type":"string"},"position":{"format":"int32","nullable":true,"type":"integer"},"size":{"format":"int64","type":"integer"},"snippet":{"description":"Plaintext first-line preview (client-side excerpt, max ~80 chars)","nullable":true,"type":"string"}},"required":["note_type","board_id","blob_key","size"],"type":"object"})j"},
        {"PatchNoteBody",
         R"j({"properties":{"color":{"nullable":true,"type":"string"},"position":{"format":"int32","nullable":true,"type":"integer"},"snippet":{"nullable":true,"type":"string"}},"type":"object"})j"},
        {"ReorderItem",
         R"j({"properties":{"note_id":{"$ref":"#/components/schemas/Uuid"},"position":{"format":"int32","type":"integer"}},"required":["note_id","position"],"type":"object"})j"},
        {"ShareBody",
         R"j({"properties":{"encrypted_dek_for_recipient":{"description":"Hex-encoded DEK re-encrypted for the recipient with ECDH(owner_priv, recipient_pub)→HKDF","nullable":true,"type":"string"},"permission":{"description":"Permission level granted to the recipient: \"read\" | \"write\" | \"delete\" (default: \"read\")","nullable":true,"type":"string"},"target":{"description":"Target identity UUID or friendly name","type":"string"}},"required":["target"],"type":"object"})j"},
        {"UpdateNameBody",
         R"j({"properties":{"friendly_name":{"description":"1–40 characters, must be unique across all identities","type":"string"}},"required":["friendly_name"],"type":"object"})j"},
        {"LinkStatusResponse", R"j({"properties":{"jwt":{"description":"JWT for the new device, present only when status = \"confirmed\"","nullable":true,"type":"string"},"status":{"description":"\"pending\" | \"confirmed\" | \"expired\"","type":"string"}},"required":["status"],"type":"object"})j"},
        {"InviteResponse",
         R"j({"properties":{"created_at":{"type":"string"},"label":{"type":"string"},"revoked_at":{"nullable":true,"type":"string"},"token":{"type":"string"}},"required":["token","label","created_at"],"type":"object"})j"},
    };
    for (const auto& c : cases) EXPECT_EQ(schemas[c.name].dump(), c.json) << c.name;
    // Booleans left out while false are neither required nor nullable.
    EXPECT_EQ(
        schemas["NoteMetadata"]["required"].dump(),
        R"j(["id","note_type","color","board_id","position","blob_key","size","created_at","updated_at","encrypted","schema_version"])j");
    // The required list above does not name shared, so a client has to accept an answer without it
    // and can take that as false; when the member is there, it is not null.
    EXPECT_FALSE(schemas["NoteMetadata"]["properties"]["shared"].contains("nullable"));
}

TEST_F(OpenApiDocument, EveryReferenceResolves) {
    // Held as copies of the strings, so the lookups into the document below cannot disturb the
    // loop over them.
    std::set<std::string> refs;
    collect_refs(doc, refs);
    // These three guard against an empty pass: if the walk gathered nothing, the loop below would
    // have nothing to check and would succeed. They also take one reference from each of three
    // sections: schemas, responses and headers.
    EXPECT_TRUE(refs.count("#/components/schemas/Uuid"));
    EXPECT_TRUE(refs.count("#/components/responses/ServiceUnavailable"));
    EXPECT_TRUE(refs.count("#/components/headers/Retry-After"));
    for (const auto& r : refs) {
        const std::string prefix = "#/components/";
        // rfind from position 0 can match only at the very start, so this is a prefix test;
        // anything else gives npos. It has to stop the test, as the cut below assumes that the
        // prefix is there.
        ASSERT_EQ(r.rfind(prefix, 0), 0u) << r;
        const std::string rest = r.substr(prefix.size());
        // For "#/components/schemas/Uuid" the 13 characters of the prefix are cut off, leaving
        // "schemas/Uuid". The slash at position 7 splits that into the section "schemas" and the
        // member "Uuid". Without a slash both parts would be the whole text, so the test stops at
        // the next line.
        const auto slash = rest.find('/');
        ASSERT_NE(slash, std::string::npos) << r;
        // A section that does not exist is inserted as null by [], and contains on null is false,
        // so an unknown section fails the same way as an unknown member.
        EXPECT_TRUE(doc["components"][rest.substr(0, slash)].contains(rest.substr(slash + 1))) << r;
    }
}

// The failures every operation of a kind can give are documented on each: the bearer check's 401,
// 403 (an access token's scopes) and 503 (it reads the device), a full disk's 507 on every
// operation that writes. The identity registration is a stub that stores nothing.
TEST_F(OpenApiDocument, EveryOperationDocumentsTheFailuresOfItsKind) {
    for (const auto& [path, item] : doc["paths"].items())
        for (const auto& [method, o] : item.items()) {
            SCOPED_TRACE(method + " " + path);
            const auto& responses = o["responses"];
            // Operations open to callers without a token are not held to these three answers.
            if (o.contains("security")) {
                // value() gives the fallback, a null that dumps as "null", when the status is
                // missing. The comparison then fails with a readable message and nothing is
                // inserted into the document.
                EXPECT_EQ(responses.value("401", ordered()).dump(),
                          R"({"$ref":"#/components/responses/Unauthorized"})");
                // Only the presence of 403 is asked for, because its content varies: some
                // operations refer to the shared InsufficientScope answer, while others describe a
                // refusal of their own and mention the scopes in the same sentence.
                EXPECT_TRUE(responses.contains("403"));
                EXPECT_TRUE(responses.contains("503"));
            }
            // Any method other than get counts as writing, open operations such as post /register
            // and post /link/init included. A new one that stores nothing would need its own
            // exception here, next to the stub's.
            if (method != "get" && path != "/auth/register")
                EXPECT_EQ(responses.value("507", ordered()).dump(),
                          R"({"$ref":"#/components/responses/InsufficientStorage"})");
            // The statuses are strings and are compared as text, which agrees with their numeric
            // order because they all have three digits: "201" is below "400" and "507" above it.
            // Failures spelled out in place must use the common error body; at() throws if one has
            // no JSON content, which also fails the test.
            for (const auto& [status, response] : responses.items())
                if (status >= "400" && !response.contains("$ref"))
                    EXPECT_EQ(response.at("content").at("application/json").at("schema").dump(),
                              R"({"$ref":"#/components/schemas/ApiErrorResponse"})")
                        << status;
        }
}

// Every bearer read's answer is held for its reader and refused when it is larger than a caller's
// share (the `bearer` adapter): each documented one says so, but the blob, sent from its file.
TEST_F(OpenApiDocument, EveryBearerReadDocumentsTheAnswerLargerThanAShare) {
    // The loop starts from the route table and not from the document, so a documented bearer read
    // is checked because the server routes it, and one that never reached the document cannot slip
    // by unnoticed.
    for (const kuv::api::Route& route : kuv::api::route_table()) {
        // Three kinds of route are passed over: those without documentation, which have no entry
        // to look up, those that are not reads, and those whose handler variant holds something
        // other than Bearer.
        if (!route.doc || route.method != kuv::http::Method::get ||
            !std::holds_alternative<kuv::api::Bearer>(route.handler))
            continue;
        // The document's keys are in the form openapi_path returns, so the route's path is
        // converted before it is looked up and before it is compared with the blob's path below.
        const std::string path = kuv::api::openapi_path(route.path);
        SCOPED_TRACE(path);
        // A missing 500 turns into the text "null" through the fallback, so both outcomes below
        // can be compared as strings.
        const std::string refusal =
            op(path.c_str(), "get")["responses"].value("500", ordered()).dump();
        // The blob is expected to have no 500 at all, so giving it one fails here just as leaving
        // it out fails for the others. Another read that is sent from a file would need the same
        // branch.
        if (path == "/notes/{id}/blob")
            EXPECT_EQ(refusal, "null");
        else
            EXPECT_EQ(refusal, R"({"$ref":"#/components/responses/AnswerTooLarge"})");
    }
}

// The fixture has already built the document once in this process, so this is at least the second
// build. Equal text, member order included, means that a build neither depends on what an earlier
// one left behind nor adds to it.
TEST_F(OpenApiDocument, EveryBuildIsTheSame) {
    EXPECT_EQ(ApiDoc::openapi().dump(), doc.dump());
}
