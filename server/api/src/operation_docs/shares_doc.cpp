// Documented operations of note and board sharing (tag "shares"). The identity of a revoked
// share is a plain text path value: the routes compare it as text and never parse it.
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

// With no failures of its own, the operation gets 401, 403, 500 and 503 purely from the two flags.
ordered get_boards_shared_with_me_operation() {
    return Operation("shares", "get_boards_shared_with_me")
        .respond_json("200", "Boards shared with the current identity",
                      array_of("SharedBoardResponse"))
        .held()
        .bearer()
        .done();
}

// Only the owner may see the entries; the 403 text therefore ends up naming both the ownership and
// the scope refusal.
ordered list_board_shares_operation() {
    return Operation("shares", "list_board_shares")
        .param(uuid_path_param("id", "Board ID"))
        .respond_json("200", "List of share entries", array_of("BoardShareResponse"))
        .fail("403", "Not the board owner")
        .held()
        .bearer()
        .done();
}

// The 404 is about the target identity in the body; a board the caller does not own is the 403.
// Success carries no content.
ordered share_board_operation() {
    return Operation("shares", "share_board")
        .param(uuid_path_param("id", "Board ID"))
        .json_body(ref("ShareBoardBody"))
        .respond("200", "Board shared")
        .fail("400", "Sharing with yourself")
        .fail("403", "Not the board owner")
        .fail("404", "Target identity not found")
        .bearer()
        .writes()
        .done();
}

// Parameters are listed in call order, board first and then identity. Here the 404 means the share
// itself is absent, while share_board uses it for the target identity.
ordered revoke_board_share_operation() {
    return Operation("shares", "revoke_board_share")
        .param(uuid_path_param("id", "Board ID"))
        .param(text_path_param("identity_id", "Identity to revoke access from"))
        .respond("200", "Share revoked")
        .fail("403", "Not the board owner")
        .fail("404", "Share not found")
        .bearer()
        .writes()
        .done();
}

// The note counterpart of the shared boards list, with its own entry schema and the same flags.
ordered get_shared_with_me_operation() {
    return Operation("shares", "get_shared_with_me")
        .respond_json("200", "Notes shared with the current identity", array_of("SharedNoteEntry"))
        .held()
        .bearer()
        .done();
}

// Declares a 400 for the note id, which list_board_shares does not do for its board id. Together
// with the flags the statuses are 200, 400, 401, 403, 404, 500 and 503.
ordered list_shares_operation() {
    return Operation("shares", "list_shares")
        .param(uuid_path_param("id", "Note ID"))
        .respond_json("200", "List of share entries for this note", array_of("ShareEntry"))
        .fail("400", "Invalid note id")
        .fail("403", "Not the note owner")
        .fail("404", "Note not found")
        .held()
        .bearer()
        .done();
}

// Answers 201 where share_board answers 200. Each of the 400 and the 404 covers two causes, joined
// in one text because a second fail() with the same status would replace the first.
ordered share_note_operation() {
    return Operation("shares", "share_note")
        .param(uuid_path_param("id", "Note ID"))
        .json_body(ref("ShareBody"))
        .respond("201", "Note shared")
        .fail("400", "Invalid target or sharing with yourself")
        .fail("403", "Not the note owner")
        .fail("404", "Note or target identity not found")
        .bearer()
        .writes()
        .done();
}

// Success is 204, unlike revoke_board_share with its 200. The owner's own access cannot be
// revoked, which shares the 400 with a malformed note id; the 404 speaks of the note, not of a
// missing share.
ordered delete_share_operation() {
    return Operation("shares", "delete_share")
        .param(uuid_path_param("id", "Note ID"))
        .param(text_path_param("identity_id", "Identity to revoke access from"))
        .respond("204", "Share revoked")
        .fail("400", "Invalid note id, or the owner's own access")
        .fail("403", "Not the note owner")
        .fail("404", "Note not found")
        .bearer()
        .writes()
        .done();
}

}  // namespace kuv::api::doc
