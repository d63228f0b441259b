// Component schemas of the records that the document does not list but whose schemas are
// still defined: nullable UUIDs, 64-bit floats, the 32-bit score, arrays of records and the
// unsigned query count.
#include <gtest/gtest.h>

#include "kuv/api/records/blocks.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/records/sharing.hpp"
#include "kuv/api/records/tags.hpp"
#include "kuv/platform/json/schema.hpp"

using namespace kuv::api;

namespace {

// Joins the component name and its JSON text into one string, so a renamed component fails the
// comparison just as a changed schema does.
template <class T>
std::string schema_of() {
    // Only the component of the requested type comes back. Records and UUIDs it refers to appear
    // as `$ref` paths and are not expanded, as with `LinkInput` inside `PutLinksBody`.
    auto c = kuv::json::component_schema<T>();
    // The dump is compact and lists object keys in alphabetical order, whereas the `required`
    // array is not sorted: in `BlockDto` it starts with `id`, `note_id`, `position`.
    return c.name + " " + c.schema.dump();
}

}  // namespace

// Optional fields are marked `nullable` and left out of `required`, and a record with only
// optional fields has no `required` key at all. A nullable UUID wraps its `$ref` in `allOf`,
// because OpenAPI 3.0 ignores keys placed beside a `$ref`; a required UUID is a bare `$ref`. The
// unsigned count `top_k` has a minimum of 0.0 and no `format`, while signed 64-bit counts carry
// `int64`.
TEST(RecordSchema, ComponentsOutsideTheDocument) {
    // The expected texts use the raw-string delimiter `j` because one description ends in a
    // parenthesis followed by a quote, which would close a plain raw string early.
    struct Case {
        // Held by value, since `schema_of` returns a temporary that a pointer or view would
        // outlive.
        std::string actual;
        // May stay a plain pointer because it refers to a string literal, which lives as long as
        // the program.
        const char* expected;
    } cases[] =
        {
            {schema_of<CreateBlockBody>(),
             R"j(CreateBlockBody {"properties":{"block_type":{"type":"string"},"content_b64":{"type":"string"},"metadata_b64":{"nullable":true,"type":"string"},"parent_id":{"allOf":[{"$ref":"#/components/schemas/Uuid"}],"nullable":true},"position":{"format":"double","nullable":true,"type":"number"}},"required":["block_type","content_b64"],"type":"object"})j"},
            {schema_of<MoveBlockBody>(),
             R"j(MoveBlockBody {"properties":{"new_parent_id":{"allOf":[{"$ref":"#/components/schemas/Uuid"}],"nullable":true},"new_position":{"format":"double","type":"number"}},"required":["new_position"],"type":"object"})j"},
            {schema_of<PatchBlockBody>(),
             R"j(PatchBlockBody {"properties":{"block_type":{"nullable":true,"type":"string"},"collapsed":{"nullable":true,"type":"boolean"},"content_b64":{"nullable":true,"type":"string"},"metadata_b64":{"nullable":true,"type":"string"}},"type":"object"})j"},
            {schema_of<PutLinksBody>(),
             R"j(PutLinksBody {"properties":{"links":{"items":{"$ref":"#/components/schemas/LinkInput"},"type":"array"}},"required":["links"],"type":"object"})j"},
            {schema_of<SetBlockPermissionBody>(),
             R"j(SetBlockPermissionBody {"properties":{"identity_id":{"$ref":"#/components/schemas/Uuid"},"permission":{"description":"\"read\" | \"write\" | \"delete\"","type":"string"}},"required":["identity_id","permission"],"type":"object"})j"},
            {schema_of<BlockDto>(),
             R"j(BlockDto {"properties":{"block_type":{"type":"string"},"collapsed":{"type":"boolean"},"content":{"description":"Base64-encoded content bytes.","type":"string"},"created_at":{"type":"string"},"id":{"type":"string"},"metadata":{"description":"Base64-encoded metadata bytes, if any.","nullable":true,"type":"string"},"note_id":{"type":"string"},"parent_block_id":{"nullable":true,"type":"string"},"position":{"format":"double","type":"number"},"updated_at":{"type":"string"}},"required":["id","note_id","position","block_type","content","collapsed","created_at","updated_at"],"type":"object"})j"},
            {schema_of<RelatedQuery>(), R"j(RelatedQuery {"properties":{"note_id":{"allOf":[{"$ref":"#/components/schemas/Uuid"}],"nullable":true},"tag":{"nullable":true,"type":"string"},"top_k":{"minimum":0.0,"nullable":true,"type":"integer"}},"type":"object"})j"},
            {schema_of<SuggestionHit>(),
             R"j(SuggestionHit {"properties":{"block_id":{"type":"string"},"score":{"format":"float","type":"number"},"snippet_b64":{"type":"string"},"source_note_id":{"type":"string"}},"required":["block_id","source_note_id","score","snippet_b64"],"type":"object"})j"},
            {schema_of<StatusResponse>(),
             R"j(StatusResponse {"properties":{"enabled":{"type":"boolean"},"indexed":{"format":"int64","type":"integer"},"total":{"format":"int64","type":"integer"}},"required":["enabled","indexed","total"],"type":"object"})j"},
            {schema_of<GetBekResponse>(),
             R"j(GetBekResponse {"properties":{"encrypted_bek":{"description":"Hex-encoded encrypted BEK","type":"string"},"owner_pubkey_x25519":{"description":"Hex-encoded X25519 public key of the board owner (needed to derive the ECDH wrap key)","nullable":true,"type":"string"}},"required":["encrypted_bek"],"type":"object"})j"},
            {schema_of<PutBekBody>(),
             R"j(PutBekBody {"properties":{"encrypted_bek":{"description":"Hex-encoded BEK encrypted for the recipient with ECDH(owner_priv, recipient_pub)→HKDF→AES-GCM","type":"string"}},"required":["encrypted_bek"],"type":"object"})j"},
            {schema_of<PrivkeyResponse>(),
             R"j(PrivkeyResponse {"properties":{"private_key_x25519":{"description":"Hex-encoded raw 32-byte X25519 private key — only served to authenticated clients of this local server.","type":"string"}},"required":["private_key_x25519"],"type":"object"})j"},
        };
    // With a `std::string` on one side the comparison is by content; two `const char*` would be
    // compared by address. `EXPECT_EQ` does not stop the test, so one run reports each schema that
    // differs.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}
