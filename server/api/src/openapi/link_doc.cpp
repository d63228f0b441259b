// Documented operations of device linking. The session token is a text path value: sessions
// are looked up by the text as given.
#include "openapi/doc.hpp"

namespace kuv::api::doc {

ordered init_link_operation() {
    return Operation("link", "init_link")
        .respond_json("201", "Link session created", ref("InitLinkResponse"))
        .done();
}

ordered get_link_operation() {
    return Operation("link", "get_link")
        .param(text_path_param("token", "Link session token"))
        .respond_json("200", "Link session details", ref("LinkInfoResponse"))
        .respond("404", "Session not found")
        .done();
}

ordered confirm_link_operation() {
    return Operation("link", "confirm_link")
        .json_body(ref("ConfirmLinkBody"))
        .respond("200", "Link confirmed, new device created")
        .respond("400", "Session not pending")
        .respond("404", "Session not found")
        .bearer()
        .done();
}

ordered link_status_operation() {
    return Operation("link", "link_status")
        .param(text_path_param("token", "Link session token"))
        .respond_json("200", "Link session status", ref("LinkStatusResponse"))
        .respond("404", "Session not found")
        .done();
}

}  // namespace kuv::api::doc
