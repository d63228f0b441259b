/*
 * Gives the JSON tests types that describe themselves: describe() pairs each JSON name with a
 * pointer to the member, and reading, writing and schema building all work from that one list. The
 * order of the field() calls sets the order of the written members and of the schema's "required"
 * list. Tests also fill several of these structs by position, so the order in which members are
 * declared matters separately. Names, descriptions and order are repeated literally in the tests'
 * expected texts and have to change together with them.
 */
#pragma once
// Small records shaped like the API's, for the JSON reader, writer and schema tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kuv/platform/json/record.hpp"

namespace kuv::json::test {

using platform::Uuid;

// A UUID in its plain form, as the cases write one.
inline const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A single required string keeps the surrounding JSON fixed, so tests can vary just the text or
// the syntax around one key.
struct ShareBoardBody {
    std::string target;

    static constexpr auto describe() {
        return record(
            "ShareBoardBody",
            field("target", &ShareBoardBody::target).doc("Target identity UUID or friendly name"));
    }
};

struct ShareBody {
    std::string target;
    std::optional<std::string> encrypted_dek_for_recipient;
    std::optional<std::string> permission;

    static constexpr auto describe() {
        return record(
            "ShareBody",
            field("target", &ShareBody::target).doc("Target identity UUID or friendly name"),
            field("encrypted_dek_for_recipient", &ShareBody::encrypted_dek_for_recipient)
                .doc("Hex-encoded DEK"),
            field("permission", &ShareBody::permission)
                .doc("Permission level granted to the recipient"));
    }
};

// Nothing here is required, which makes this the record whose schema has no "required" list.
struct PatchNoteBody {
    std::optional<std::int32_t> position;
    std::optional<std::string> color;
    std::optional<std::string> snippet;

    static constexpr auto describe() {
        return record("PatchNoteBody", field("position", &PatchNoteBody::position),
                      field("color", &PatchNoteBody::color),
                      field("snippet", &PatchNoteBody::snippet));
    }
};

// The fields are deliberately out of alphabetical order: a "required" list in field order can then
// be told from one sorted by name. The two UUIDs differ only in being optional, which changes the
// form of their schema reference.
struct KindsBody {
    std::int32_t count = 0;
    std::int64_t size = 0;
    double position = 0;
    bool enabled = false;
    Uuid board_id;
    std::optional<Uuid> parent_id;

    static constexpr auto describe() {
        return record(
            "KindsBody", field("count", &KindsBody::count), field("size", &KindsBody::size),
            field("position", &KindsBody::position), field("enabled", &KindsBody::enabled),
            field("board_id", &KindsBody::board_id), field("parent_id", &KindsBody::parent_id));
    }
};

struct ReorderItem {
    Uuid note_id;
    std::int32_t position = 0;

    static constexpr auto describe() {
        return record("ReorderItem", field("note_id", &ReorderItem::note_id),
                      field("position", &ReorderItem::position));
    }
};

// The name passed to record() is also what the schema of PutLinksBody refers to, so renaming it
// changes that schema too.
struct LinkInput {
    std::string target_kind;
    std::string target_id;
    std::string link_kind;

    static constexpr auto describe() {
        return record("LinkInput", field("target_kind", &LinkInput::target_kind),
                      field("target_id", &LinkInput::target_id),
                      field("link_kind", &LinkInput::link_kind));
    }
};

struct PutLinksBody {
    std::vector<LinkInput> links;

    static constexpr auto describe() {
        return record("PutLinksBody", field("links", &PutLinksBody::links));
    }
};

struct DeviceClaims {
    std::string sub;
    std::string identity_id;
    std::uint64_t exp = 0;
    std::uint64_t iat = 0;

    static constexpr auto describe() {
        return record("DeviceClaims", field("sub", &DeviceClaims::sub),
                      field("identity_id", &DeviceClaims::identity_id),
                      field("exp", &DeviceClaims::exp), field("iat", &DeviceClaims::iat));
    }
};

struct Hit {
    std::string embedding_id;
    float score = 0;

    static constexpr auto describe() {
        return record("Hit", field("embedding_id", &Hit::embedding_id),
                      field("score", &Hit::score));
    }
};

struct NotesQuery {
    Uuid board_id;

    static constexpr auto describe() {
        return record("NotesQuery", field("board_id", &NotesQuery::board_id));
    }
};

struct RelatedQuery {
    std::optional<Uuid> note_id;
    std::optional<std::string> tag;
    std::optional<std::uint64_t> top_k;

    static constexpr auto describe() {
        // schema() takes the JSON text of a whole schema in place of the one derived from the
        // unsigned type, which would carry a format and a minimum of 0.0.
        return record(
            "RelatedQuery", field("note_id", &RelatedQuery::note_id),
            field("tag", &RelatedQuery::tag),
            field("top_k", &RelatedQuery::top_k).schema(R"({"type":"integer","minimum":0})"));
    }
};

struct LimitQuery {
    std::int32_t limit = 0;
    std::optional<std::int64_t> offset;

    static constexpr auto describe() {
        return record("LimitQuery", field("limit", &LimitQuery::limit),
                      field("offset", &LimitQuery::offset));
    }
};

// Responses.

struct ShareEntry {
    std::string shared_with_id;
    std::optional<std::string> shared_with_name;
    std::string created_at;
    std::string permission;
    std::optional<std::string> public_key_x25519;

    static constexpr auto describe() {
        // Two optional strings show both forms of absence. Without a flag, an absent
        // shared_with_name is written as null; with skip_if_absent, public_key_x25519 disappears
        // together with its key.
        return record("ShareEntry", field("shared_with_id", &ShareEntry::shared_with_id),
                      field("shared_with_name", &ShareEntry::shared_with_name),
                      field("created_at", &ShareEntry::created_at),
                      field("permission", &ShareEntry::permission),
                      field("public_key_x25519", &ShareEntry::public_key_x25519).skip_if_absent());
    }
};

struct NoteFlags {
    std::string id;
    bool shared = false;
    std::optional<std::string> snippet;
    bool encrypted = false;

    static constexpr auto describe() {
        // Both booleans can be false, but just shared vanishes then. A record with a one-letter id
        // and nothing else set is thus {"id":"b","encrypted":false}, 28 bytes, a length the writer
        // tests count on.
        return record("NoteFlags", field("id", &NoteFlags::id),
                      field("shared", &NoteFlags::shared).skip_if_false().doc("Present and true"),
                      field("snippet", &NoteFlags::snippet).skip_if_absent(),
                      field("encrypted", &NoteFlags::encrypted));
    }
};

struct Numbers {
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    double f64 = 0;
    float f32 = 0;

    static constexpr auto describe() {
        // f64 must have a field after it and f32 must stay last: the writer tests search for the
        // f64 text up to its comma and take the f32 text up to the closing brace.
        return record("Numbers", field("i32", &Numbers::i32), field("i64", &Numbers::i64),
                      field("u64", &Numbers::u64), field("f64", &Numbers::f64),
                      field("f32", &Numbers::f32));
    }
};

enum class ApiErrorCode { Unauthorized, Forbidden, NotFound };

// An enum cannot have a member describe(), so a free function stands in for it. The argument
// selects the overload by its type and its value is not used.
constexpr auto describe(ApiErrorCode) {
    // The line break in the description checks that it reaches the schema as an escape. The word()
    // order is the order of the schema's enum list.
    return enumeration("ApiErrorCode", "Stable error codes.\nSecond line.",
                       word(ApiErrorCode::Unauthorized, "unauthorized"),
                       word(ApiErrorCode::Forbidden, "forbidden"),
                       word(ApiErrorCode::NotFound, "not_found"));
}

struct ApiErrorResponse {
    ApiErrorCode code = ApiErrorCode::Unauthorized;
    std::string message;
    std::string protocol_version;
    // Any JSON value fits here, and an absent one differs from a held JSON null: the optional
    // being empty is what leaves the member out.
    std::optional<nlohmann::json> details;

    static constexpr auto describe() {
        return record("ApiErrorResponse", field("code", &ApiErrorResponse::code),
                      field("message", &ApiErrorResponse::message),
                      field("protocol_version", &ApiErrorResponse::protocol_version)
                          .doc("Wire protocol version of the server that produced this error."),
                      field("details", &ApiErrorResponse::details)
                          .doc("Optional machine-readable details (validation errors, etc.).")
                          .skip_if_absent());
    }
};

}  // namespace kuv::json::test
