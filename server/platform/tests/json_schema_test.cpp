// OpenAPI component schemas built from the record declarations.
#include <gtest/gtest.h>

#include "json_test_records.hpp"

namespace kuv::json::test {
namespace {

// Compared as written text, so member order and float notation count too.
void expect_component(const Component& c, const std::string& name, const std::string& schema) {
    EXPECT_EQ(c.name, name);
    // Parsing the expected text first evens out spacing and member order, so a failure here means
    // that the content differs. Number kinds survive the round trip: a minimum of 0.0 still does
    // not equal 0.
    EXPECT_EQ(write_json(c.schema), write_json(nlohmann::json::parse(schema))) << name;
    // Once the parsed form matches, this can fail only because the expected text is not spelled as
    // write_json spells it. Its members must therefore stand in byte order of their names, with no
    // spaces between tokens.
    EXPECT_EQ(write_json(c.schema), schema) << name;
}

TEST(JsonSchema, RecordWithDescriptionsAndNullableFields) {
    expect_component(
        component_schema<ShareBody>(), "ShareBody",
        R"({"properties":{"encrypted_dek_for_recipient":{"description":"Hex-encoded DEK","nullable":true,"type":"string"},)"
        R"("permission":{"description":"Permission level granted to the recipient","nullable":true,"type":"string"},)"
        R"("target":{"description":"Target identity UUID or friendly name","type":"string"}},)"
        R"("required":["target"],"type":"object"})");
    // With every field optional there is no "required" member at all, rather than an empty array.
    expect_component(component_schema<PatchNoteBody>(), "PatchNoteBody",
                     R"({"properties":{"color":{"nullable":true,"type":"string"},)"
                     R"("position":{"format":"int32","nullable":true,"type":"integer"},)"
                     R"("snippet":{"nullable":true,"type":"string"}},"type":"object"})");
}

TEST(JsonSchema, KindsRequiredInFieldOrder) {
    // "properties" is an object and comes out sorted by name, while "required" is an array and
    // keeps the order of the field() calls, so count precedes board_id there. The optional UUID
    // wraps its reference in allOf, because OpenAPI 3.0 ignores members placed beside a $ref.
    expect_component(
        component_schema<KindsBody>(), "KindsBody",
        R"({"properties":{"board_id":{"$ref":"#/components/schemas/Uuid"},)"
        R"("count":{"format":"int32","type":"integer"},"enabled":{"type":"boolean"},)"
        R"("parent_id":{"allOf":[{"$ref":"#/components/schemas/Uuid"}],"nullable":true},)"
        R"("position":{"format":"double","type":"number"},"size":{"format":"int64","type":"integer"}},)"
        R"("required":["count","size","position","enabled","board_id"],"type":"object"})");
    // The element type appears as a reference by its record name, not inlined. The list itself is
    // required, since a vector is not an optional.
    expect_component(
        component_schema<PutLinksBody>(), "PutLinksBody",
        R"({"properties":{"links":{"items":{"$ref":"#/components/schemas/LinkInput"},"type":"array"}},)"
        R"("required":["links"],"type":"object"})");
    // The unsigned field shares the int64 format and is told apart by its minimum, which is
    // written as a float.
    expect_component(
        component_schema<Numbers>(), "Numbers",
        R"({"properties":{"f32":{"format":"float","type":"number"},"f64":{"format":"double","type":"number"},)"
        R"("i32":{"format":"int32","type":"integer"},"i64":{"format":"int64","type":"integer"},)"
        R"("u64":{"format":"int64","minimum":0.0,"type":"integer"}},)"
        R"("required":["i32","i64","u64","f64","f32"],"type":"object"})");
    // A plain bool is normally required, as encrypted is. skip_if_false takes shared out of
    // "required", because a false value is not written, yet it does not make the field nullable.
    expect_component(component_schema<NoteFlags>(), "NoteFlags",
                     R"({"properties":{"encrypted":{"type":"boolean"},"id":{"type":"string"},)"
                     R"("shared":{"description":"Present and true","type":"boolean"},)"
                     R"("snippet":{"nullable":true,"type":"string"}},)"
                     R"("required":["id","encrypted"],"type":"object"})");
    // The schema text given for top_k replaces the derived one: no format, and an integer 0 as
    // minimum. "nullable" is still added, because the member is optional.
    expect_component(
        component_schema<RelatedQuery>(), "RelatedQuery",
        R"({"properties":{"note_id":{"allOf":[{"$ref":"#/components/schemas/Uuid"}],"nullable":true},)"
        R"("tag":{"nullable":true,"type":"string"},)"
        R"("top_k":{"minimum":0,"nullable":true,"type":"integer"}},"type":"object"})");
}

TEST(JsonSchema, EnumerationsAndFreeValues) {
    // The words follow the order of the word() calls. Inside the raw string, \n is the JSON escape
    // for the line break in the description.
    expect_component(component_schema<ApiErrorCode>(), "ApiErrorCode",
                     R"({"description":"Stable error codes.\nSecond line.",)"
                     R"("enum":["unauthorized","forbidden","not_found"],"type":"string"})");
    // A member holding free JSON has no "type", since any kind of value may stand there.
    expect_component(
        component_schema<ApiErrorResponse>(), "ApiErrorResponse",
        R"({"properties":{"code":{"$ref":"#/components/schemas/ApiErrorCode"},)"
        R"("details":{"description":"Optional machine-readable details (validation errors, etc.).","nullable":true},)"
        R"("message":{"type":"string"},)"
        R"("protocol_version":{"description":"Wire protocol version of the server that produced this error.","type":"string"}},)"
        R"("required":["code","message","protocol_version"],"type":"object"})");
}

}  // namespace
}  // namespace kuv::json::test
