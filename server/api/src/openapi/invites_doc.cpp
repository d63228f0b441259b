// Documented operations of the invite routes. Invite tokens are text path values.
#include "openapi/doc.hpp"

namespace kuv::api::doc {

// Items have the same InviteResponse shape that creating an invite returns.
PathItem list_invites_path_item() {
    return Operation("get", "/invites", "invites", "list_invites")
        .respond_json("200", "List of invite tokens", array_of("InviteResponse"))
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

// Success is 200 here, unlike the 201 that creating a board documents.
PathItem create_invite_path_item() {
    return Operation("post", "/invites", "invites", "create_invite")
        .json_body(ref("CreateInviteBody"))
        .respond_json("200", "Invite token created", ref("InviteResponse"))
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

// The 404 is added before the 401, yet the responses are kept sorted by status text, so the 401 is
// written first. The token's schema is a plain string.
PathItem revoke_invite_path_item() {
    return Operation("delete", "/invites/{token}", "invites", "revoke_invite")
        .param(text_path_param("token", "Invite token to revoke"))
        .respond("200", "Invite revoked")
        .respond("404", "Token not found")
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

}  // namespace kuv::api::doc
