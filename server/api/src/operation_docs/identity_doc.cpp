// Documented operations of the identity routes (the key routes and deletion are not
// documented).
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

// The own 404 stands beside what the flags add in done(): 401, 403 and 503 from bearer(), 500 from
// held().
ordered get_me_operation() {
    return Operation("identity", "get_me")
        .respond_json("200", "Current identity", ref("IdentityResponse"))
        .fail("404", "Identity not found")
        .held()
        .bearer()
        .done();
}

// One 400 covers three refusals of the name, since a status holds a single description. A write
// without held(), so no 500 is listed; writes() adds 507.
ordered update_me_operation() {
    return Operation("identity", "update_me")
        .json_body(ref("UpdateNameBody"))
        .respond_json("200", "Identity updated", ref("IdentityResponse"))
        .fail("400", "Name empty, too long, or already taken")
        .bearer()
        .writes()
        .done();
}

// The answer is an array, and no 404 is declared.
ordered get_recent_contacts_operation() {
    return Operation("identity", "get_recent_contacts")
        .respond_json("200", "Recent contacts (identities shared with)",
                      array_of("IdentityResponse"))
        .held()
        .bearer()
        .done();
}

// The name is free text, so the parameter has a plain string schema instead of the Uuid component.
ordered lookup_by_name_operation() {
    return Operation("identity", "lookup_by_name")
        .param(text_path_param("name", "Friendly name to look up (case-insensitive)"))
        .respond_json("200", "Identity found", ref("IdentityResponse"))
        .fail("404", "Not found")
        .held()
        .bearer()
        .done();
}

}  // namespace kuv::api::doc
