// Documented operations of the invite routes. Invite tokens are text path values.
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

// No 403 of its own, so done() puts the shared InsufficientScope reference under that status.
ordered list_invites_operation() {
    return Operation("invites", "list_invites")
        .respond_json("200", "List of invite tokens", array_of("InviteResponse"))
        .held()
        .bearer()
        .done();
}

// Creation is answered with 200 here, not 201, and the new invite comes back in the body.
ordered create_invite_operation() {
    return Operation("invites", "create_invite")
        .json_body(ref("CreateInviteBody"))
        .respond_json("200", "Invite token created", ref("InviteResponse"))
        .bearer()
        .writes()
        .done();
}

// The 200 has no content; an unknown token is the operation's own 404.
ordered revoke_invite_operation() {
    return Operation("invites", "revoke_invite")
        .param(text_path_param("token", "Invite token to revoke"))
        .respond("200", "Invite revoked")
        .fail("404", "Token not found")
        .bearer()
        .writes()
        .done();
}

}  // namespace kuv::api::doc
