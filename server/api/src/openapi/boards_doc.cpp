// Documented operations of the boards route group.
#include "openapi/doc.hpp"

namespace kuv::api::doc {

// The schema is an array of references, which an empty list of boards satisfies too.
PathItem list_boards_path_item() {
    return Operation("get", "/boards", "boards", "list_boards")
        .respond_json("200", "List of owned boards", array_of("BoardResponse"))
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

// json_body marks the body as required, and the created board comes back in the same shape that
// get_board_path_item describes.
PathItem create_board_path_item() {
    return Operation("post", "/boards", "boards", "create_board")
        .json_body(ref("CreateBoardBody"))
        .respond_json("201", "Board created", ref("BoardResponse"))
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

// The parameter name has to equal the {id} in the path, because OpenAPI joins the two by name.
PathItem get_board_path_item() {
    return Operation("get", "/boards/{id}", "boards", "get_board")
        .param(uuid_path_param("id", "Board ID"))
        .respond_json("200", "Board", ref("BoardResponse"))
        .respond("401", "Unauthorized")
        .respond("404", "Not found")
        .bearer()
        .done();
}

// Shares its path text with get and delete, and only the method tells them apart. The 200 has a
// description but no schema, so clients are not promised the updated board.
PathItem patch_board_path_item() {
    return Operation("patch", "/boards/{id}", "boards", "patch_board")
        .param(uuid_path_param("id", "Board ID"))
        .json_body(ref("PatchBoardBody"))
        .respond("200", "Board updated")
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

// A 204 has no body by definition, so plain respond is the fitting call.
PathItem delete_board_path_item() {
    return Operation("delete", "/boards/{id}", "boards", "delete_board")
        .param(uuid_path_param("id", "Board ID"))
        .respond("204", "Board deleted")
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

// The body is a bare array of ReorderItem, not an object around one, so one request can carry
// several items.
PathItem reorder_board_path_item() {
    return Operation("patch", "/boards/{id}/reorder", "boards", "reorder_board")
        .param(uuid_path_param("id", "Board ID"))
        .json_body(array_of("ReorderItem"))
        .respond("200", "Notes reordered")
        .respond("401", "Unauthorized")
        .bearer()
        .done();
}

}  // namespace kuv::api::doc
