#pragma once
// Private to the OpenAPI document: how an operation's description is written, and the
// describing function of each documented operation, one file per route group. Member order
// inside an operation follows the usual OpenAPI layout (tags, operationId, parameters,
// requestBody, responses, security); responses are written in order of their status codes.
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kuv::api::doc {

using ordered = nlohmann::ordered_json;

// One operation and where it lives in "paths" (OpenAPI path text, lower-case method).
struct PathItem {
    std::string path;
    std::string method;
    ordered operation;
};

// {"$ref": "#/components/schemas/<name>"}
ordered ref(std::string_view component);
// An array schema whose items refer to the component.
ordered array_of(std::string_view component);

// Required path parameters: one of the UUID kind (its schema the `Uuid` component) and one
// of text.
ordered uuid_path_param(std::string_view name, std::string_view description);
ordered text_path_param(std::string_view name, std::string_view description);

class Operation {
  public:
    Operation(std::string method, std::string path, std::string tag, std::string operation_id);

    Operation& param(ordered parameter);
    // A required "application/json" request body with this schema.
    Operation& json_body(ordered schema);
    // A required request body of another media type.
    Operation& body(std::string_view media_type, ordered schema);
    // A response without content.
    Operation& respond(std::string_view status, std::string_view description);
    // A response with "application/json" content of this schema.
    Operation& respond_json(std::string_view status, std::string_view description, ordered schema);
    // The same with an example value beside the schema.
    Operation& respond_json(std::string_view status, std::string_view description, ordered schema,
                            ordered example);
    // The requirement "bearer_auth" with an empty scope list.
    Operation& bearer();

    PathItem done() const;

  private:
    std::string method_, path_, tag_, operation_id_;
    ordered parameters_ = ordered::array();
    ordered request_body_;
    std::map<std::string, ordered> responses_;  // by status text, so written in code order
    bool bearer_ = false;
};

// ---- notes ----
PathItem list_notes_path_item();
PathItem create_note_path_item();
PathItem get_note_path_item();
PathItem patch_note_path_item();
PathItem delete_note_path_item();
PathItem get_blob_path_item();
PathItem put_blob_path_item();

// ---- boards ----
PathItem list_boards_path_item();
PathItem create_board_path_item();
PathItem get_board_path_item();
PathItem patch_board_path_item();
PathItem delete_board_path_item();
PathItem reorder_board_path_item();

// ---- journal, export ----
PathItem list_journal_path_item();
PathItem export_data_path_item();

// ---- registration and device authentication ----
inline constexpr std::string_view register_path = "/register";
PathItem register_path_item();
PathItem register_identity_path_item();
PathItem register_device_path_item();

// ---- device linking ----
PathItem init_link_path_item();
PathItem get_link_path_item();
PathItem confirm_link_path_item();
PathItem link_status_path_item();

// ---- identity ----
PathItem get_me_path_item();
PathItem update_me_path_item();
PathItem get_recent_contacts_path_item();
PathItem lookup_by_name_path_item();

// ---- note and board shares ----
PathItem get_boards_shared_with_me_path_item();
PathItem list_board_shares_path_item();
PathItem share_board_path_item();
PathItem revoke_board_share_path_item();
PathItem get_shared_with_me_path_item();
PathItem list_shares_path_item();
PathItem share_note_path_item();
PathItem delete_share_path_item();

// ---- invites ----
PathItem list_invites_path_item();
PathItem create_invite_path_item();
PathItem revoke_invite_path_item();

// ---- devices ----
PathItem list_devices_path_item();
PathItem delete_device_path_item();
PathItem rename_device_path_item();

}  // namespace kuv::api::doc
