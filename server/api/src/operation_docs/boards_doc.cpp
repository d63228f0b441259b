// Documented operations of the boards route group.
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

// In this group the two reads, this and get_board_operation, carry held(), while the four
// operations that change something carry writes(). A new operation should follow the same split.
ordered list_boards_operation() {
    return Operation("boards", "list_boards")
        .respond_json("200", "List of owned boards", array_of("BoardResponse"))
        .held()
        .bearer()
        .done();
}

ordered create_board_operation() {
    return Operation("boards", "create_board")
        .json_body(ref("CreateBoardBody"))
        .respond_json("201", "Board created", ref("BoardResponse"))
        .bearer()
        .writes()
        .done();
}

// Keeps two failures apart: a 403 for a board the caller has no access to, and a 404 for one that
// is not found.
ordered get_board_operation() {
    return Operation("boards", "get_board")
        .param(uuid_path_param("id", "Board ID"))
        .respond_json("200", "Board", ref("BoardResponse"))
        .fail("403", "No access to this board")
        .fail("404", "Not found")
        .held()
        .bearer()
        .done();
}

// The 403 here is about ownership, which is stricter than the access that get_board_operation asks
// for.
ordered patch_board_operation() {
    return Operation("boards", "patch_board")
        .param(uuid_path_param("id", "Board ID"))
        .json_body(ref("PatchBoardBody"))
        .respond("200", "Board updated")
        .fail("403", "Not the board owner")
        .bearer()
        .writes()
        .done();
}

// Needs ownership like patching, and answers 204, so no schema is given.
ordered delete_board_operation() {
    return Operation("boards", "delete_board")
        .param(uuid_path_param("id", "Board ID"))
        .respond("204", "Board deleted")
        .fail("403", "Not the board owner")
        .bearer()
        .writes()
        .done();
}

// The permission is about the notes, not the board: with five items and no write permission on
// one, the documented answer is 403.
ordered reorder_board_operation() {
    return Operation("boards", "reorder_board")
        .param(uuid_path_param("id", "Board ID"))
        .json_body(array_of("ReorderItem"))
        .respond("200", "Notes reordered")
        .fail("403", "No write permission on one of the notes")
        .bearer()
        .writes()
        .done();
}

}  // namespace kuv::api::doc
