#pragma once
// Records of the block routes: outline edits, links, comments and per-block permissions, and
// the block, version, comment, permission and backlink answers. Bytes travel as Base64 text
// that the records hold undecoded; words (block types, permissions, link kinds) are taken as
// any text. Both are the block routes' tests.
#include <optional>
#include <string>
#include <vector>

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api {

// Body of POST "/notes/:note_id/blocks".
struct CreateBlockBody {
    std::optional<platform::Uuid> parent_id;  // none: a top-level block
    std::optional<double> position;           // none: after the last sibling
    std::string block_type;
    std::string content_b64;
    std::optional<std::string> metadata_b64;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("CreateBlockBody", field("parent_id", &CreateBlockBody::parent_id),
                      field("position", &CreateBlockBody::position),
                      field("block_type", &CreateBlockBody::block_type),
                      field("content_b64", &CreateBlockBody::content_b64),
                      field("metadata_b64", &CreateBlockBody::metadata_b64));
    }
};

// Body of PATCH "/blocks/:id"; a none field leaves that part unchanged.
struct PatchBlockBody {
    std::optional<std::string> block_type;
    std::optional<std::string> content_b64;
    std::optional<std::string> metadata_b64;
    std::optional<bool> collapsed;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("PatchBlockBody", field("block_type", &PatchBlockBody::block_type),
                      field("content_b64", &PatchBlockBody::content_b64),
                      field("metadata_b64", &PatchBlockBody::metadata_b64),
                      field("collapsed", &PatchBlockBody::collapsed));
    }
};

// Body of POST "/blocks/:id/move".
struct MoveBlockBody {
    std::optional<platform::Uuid> new_parent_id;  // none: the top level of the note
    double new_position = 0;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("MoveBlockBody", field("new_parent_id", &MoveBlockBody::new_parent_id),
                      field("new_position", &MoveBlockBody::new_position));
    }
};

// One outgoing link of a block, an element of `PutLinksBody::links`.
struct LinkInput {
    std::string target_kind;
    std::string target_id;  // a note or block id, a tag name, or an unresolved page title
    std::string link_kind;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("LinkInput", field("target_kind", &LinkInput::target_kind),
                      field("target_id", &LinkInput::target_id),
                      field("link_kind", &LinkInput::link_kind));
    }
};

// Body of PUT "/blocks/:id/links": the block's complete list of outgoing links.
struct PutLinksBody {
    std::vector<LinkInput> links;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("PutLinksBody", field("links", &PutLinksBody::links));
    }
};

// Body of POST "/blocks/:id/comments".
struct CreateCommentBody {
    std::string content_b64;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("CreateCommentBody", field("content_b64", &CreateCommentBody::content_b64));
    }
};

// Body of PUT "/blocks/:id/permissions".
struct SetBlockPermissionBody {
    platform::Uuid identity_id;
    std::string permission;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("SetBlockPermissionBody",
                      field("identity_id", &SetBlockPermissionBody::identity_id),
                      field("permission", &SetBlockPermissionBody::permission)
                          .doc(R"("read" | "write" | "delete")"));
    }
};

// One block; every member is always written, the optional ones as null.
struct BlockDto {
    std::string id;
    std::string note_id;
    std::optional<std::string> parent_block_id;
    double position = 0;
    std::string block_type;
    std::string content;
    std::optional<std::string> metadata;
    bool collapsed = false;
    std::string created_at;
    std::string updated_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "BlockDto", field("id", &BlockDto::id), field("note_id", &BlockDto::note_id),
            field("parent_block_id", &BlockDto::parent_block_id),
            field("position", &BlockDto::position), field("block_type", &BlockDto::block_type),
            field("content", &BlockDto::content).doc("Base64-encoded content bytes.").long_member(),
            field("metadata", &BlockDto::metadata)
                .doc("Base64-encoded metadata bytes, if any.")
                .long_member(),
            field("collapsed", &BlockDto::collapsed), field("created_at", &BlockDto::created_at),
            field("updated_at", &BlockDto::updated_at));
    }
};

// One stored earlier state of a block.
struct VersionDto {
    std::string id;
    std::string block_id;
    std::string block_type;
    std::string content_b64;
    std::optional<std::string> metadata_b64;  // null when none
    std::string created_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("VersionDto", field("id", &VersionDto::id),
                      field("block_id", &VersionDto::block_id),
                      field("block_type", &VersionDto::block_type),
                      field("content_b64", &VersionDto::content_b64).long_member(),
                      field("metadata_b64", &VersionDto::metadata_b64).long_member(),
                      field("created_at", &VersionDto::created_at));
    }
};

// One comment on a block.
struct BlockCommentDto {
    std::string id;
    std::string block_id;
    std::string author_id;
    std::string content_b64;
    std::string created_at;
    std::string updated_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("BlockCommentDto", field("id", &BlockCommentDto::id),
                      field("block_id", &BlockCommentDto::block_id),
                      field("author_id", &BlockCommentDto::author_id),
                      field("content_b64", &BlockCommentDto::content_b64).long_member(),
                      field("created_at", &BlockCommentDto::created_at),
                      field("updated_at", &BlockCommentDto::updated_at));
    }
};

// One identity's explicit permission on a block.
struct BlockPermissionDto {
    std::string identity_id;
    std::string permission;
    std::string created_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("BlockPermissionDto", field("identity_id", &BlockPermissionDto::identity_id),
                      field("permission", &BlockPermissionDto::permission),
                      field("created_at", &BlockPermissionDto::created_at));
    }
};

// One link that points at a block or a note, seen from its target.
struct BacklinkDto {
    std::string source_block_id;
    std::string source_note_id;
    std::string link_kind;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("BacklinkDto", field("source_block_id", &BacklinkDto::source_block_id),
                      field("source_note_id", &BacklinkDto::source_note_id),
                      field("link_kind", &BacklinkDto::link_kind));
    }
};

}  // namespace kuv::api
