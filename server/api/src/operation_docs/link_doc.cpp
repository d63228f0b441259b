// Documented operations of device linking. The session token is a text path value: sessions
// are looked up by the text as given.
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

// The 429 is written with fail() because its reasons differ from the shared one; adding limited()
// would replace it in done(). With optional_bearer() neither a 401 nor a security entry appears.
ordered init_link_operation() {
    return Operation("link", "init_link")
        .respond_json("201", "Link session created", ref("InitLinkResponse"))
        .fail("429",
              "Too many link sessions opened from this address, or by everyone, within the "
              "window, or no free code: try later")
        .optional_bearer()
        .writes()
        .done();
}

// No bearer flag is set, so the result lists just 200, 404 and 503, the last from reads().
ordered get_link_operation() {
    return Operation("link", "get_link")
        .param(text_path_param("token", "Link session token"))
        .respond_json("200", "Link session details", ref("LinkInfoResponse"))
        .fail("404", "Session not found")
        .reads()
        .done();
}

// Two failures with different statuses keep separate descriptions; the 200 has no content.
ordered confirm_link_operation() {
    return Operation("link", "confirm_link")
        .json_body(ref("ConfirmLinkBody"))
        .respond("200", "Link confirmed, new device created")
        .fail("400", "Session not pending")
        .fail("404", "Session not found")
        .bearer()
        .writes()
        .done();
}

// Declared with writes() although it reports a status, so 507 is listed as well as 503.
ordered link_status_operation() {
    return Operation("link", "link_status")
        .param(text_path_param("token", "Link session token"))
        .respond_json("200", "Link session status", ref("LinkStatusResponse"))
        .fail("404", "Session not found")
        .writes()
        .done();
}

}  // namespace kuv::api::doc
