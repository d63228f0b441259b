#pragma once
// Private to the OpenAPI document: how an operation's description is written, and the
// describing function of each documented operation, one file per route group. Where an operation
// lives (method and path) is the route table's; the description holds everything else. Member
// order inside an operation follows the usual OpenAPI layout (tags, operationId, parameters,
// requestBody, responses, security); responses are written in order of their status codes.
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kuv::api::doc {

using ordered = nlohmann::ordered_json;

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
    Operation(std::string tag, std::string operation_id);

    Operation& param(ordered parameter);
    // A required "application/json" request body with this schema.
    Operation& json_body(ordered schema);
    // A required request body of another media type.
    Operation& body(std::string_view media_type, ordered schema);
    // A response without content.
    Operation& respond(std::string_view status, std::string_view description);
    // A failure of this operation's own, answered with the JSON error body.
    Operation& fail(std::string_view status, std::string_view description);
    // A response with "application/json" content of this schema.
    Operation& respond_json(std::string_view status, std::string_view description, ordered schema);
    // The same with an example value beside the schema.
    Operation& respond_json(std::string_view status, std::string_view description, ordered schema,
                            ordered example);
    // The requirement "bearer_auth" with an empty scope list, and what the bearer check answers:
    // 401, 403 for an access token whose scopes do not cover the route, and 503 (the check
    // reads the caller's device).
    Operation& bearer();
    // A token that may be left out, checked as `bearer` checks it when given: 403 and 503.
    Operation& optional_bearer();
    // 503: the operation waits on the database.
    Operation& reads();
    // 503 and 507: it writes (the database or a blob), and a full disk refuses the write.
    Operation& writes();
    // 429 with "Retry-After": a count per caller address bounds it.
    Operation& limited();
    // 500: a read whose answer is held for its reader (every bearer GET's but a file's, see
    // kuv/api/held_answer.hpp), refused when it is larger than a caller's answer_share, which no
    // wait changes.
    Operation& held();

    ordered done() const;

  private:
    std::string tag_, operation_id_;
    ordered parameters_ = ordered::array();
    ordered request_body_;
    std::map<std::string, ordered> responses_;  // by status text, so written in code order
    bool bearer_ = false, scoped_ = false, reads_ = false, writes_ = false, limited_ = false,
         held_ = false;
};

// components/responses: the failure answers that many operations share, each once, with the
// JSON error body; and components/headers: "Retry-After", which two of them carry.
ordered shared_responses();

ordered shared_headers();

// ---- health ----
ordered health_operation();

// ---- notes ----
ordered list_notes_operation();
ordered create_note_operation();
ordered get_note_operation();
ordered patch_note_operation();
ordered delete_note_operation();
ordered get_blob_operation();
ordered put_blob_operation();

// ---- boards ----
ordered list_boards_operation();
ordered create_board_operation();
ordered get_board_operation();
ordered patch_board_operation();
ordered delete_board_operation();
ordered reorder_board_operation();

// ---- journal, export ----
ordered list_journal_operation();
ordered export_data_operation();

// ---- registration and device authentication ----
ordered register_operation();
ordered register_identity_operation();
ordered register_device_operation();

// ---- device linking ----
ordered init_link_operation();
ordered get_link_operation();
ordered confirm_link_operation();
ordered link_status_operation();

// ---- identity ----
ordered get_me_operation();
ordered update_me_operation();
ordered get_recent_contacts_operation();
ordered lookup_by_name_operation();

// ---- note and board shares ----
ordered get_boards_shared_with_me_operation();
ordered list_board_shares_operation();
ordered share_board_operation();
ordered revoke_board_share_operation();
ordered get_shared_with_me_operation();
ordered list_shares_operation();
ordered share_note_operation();
ordered delete_share_operation();

// ---- invites ----
ordered list_invites_operation();
ordered create_invite_operation();
ordered revoke_invite_operation();

// ---- devices ----
ordered list_devices_operation();
ordered delete_device_operation();
ordered rename_device_operation();

}  // namespace kuv::api::doc
