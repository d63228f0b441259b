// Documented operations of the notes route group.
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

// With its own 403, done() extends the text to "No access to this board, or an access token whose
// scopes do not cover the route".
ordered list_notes_operation() {
    // Built by hand because the shared helpers produce path parameters only, and this one is a
    // required query value.
    ordered board_id = {
        {"name", "board_id"}, {"in", "query"}, {"required", true}, {"schema", ref("Uuid")}};
    return Operation("notes", "list_notes")
        .param(std::move(board_id))
        .respond_json("200", "List of notes for the board", array_of("NoteMetadata"))
        .fail("403", "No access to this board")
        .held()
        .bearer()
        .done();
}

// The answer schema is a bare inline object rather than a component, so the example is what shows
// a reader the "id" member.
ordered create_note_operation() {
    return Operation("notes", "create_note")
        .json_body(ref("CreateNoteBody"))
        .respond_json("201", "Note created", {{"type", "object"}},
                      {{"id", "550e8400-e29b-41d4-a716-446655440000"}})
        .fail("400", "Unknown note_type")
        .fail("403", "No access to this board")
        .bearer()
        .writes()
        .done();
}

// The 403 and 404 are the operation's own; held() adds the 500 for an answer that is too large.
ordered get_note_operation() {
    return Operation("notes", "get_note")
        .param(uuid_path_param("id", "Note ID"))
        .respond_json("200", "Note metadata", ref("NoteMetadata"))
        .fail("403", "No access to this note")
        .fail("404", "Note not found")
        .held()
        .bearer()
        .done();
}

// A successful patch returns no content, so the changed metadata is not part of the answer.
ordered patch_note_operation() {
    return Operation("notes", "patch_note")
        .param(uuid_path_param("id", "Note ID"))
        .json_body(ref("PatchNoteBody"))
        .respond("200", "Note updated")
        .fail("403", "Write permission required")
        .fail("404", "Note not found")
        .bearer()
        .writes()
        .done();
}

// Success is 204, unlike the patch above, which answers 200 without content.
ordered delete_note_operation() {
    return Operation("notes", "delete_note")
        .param(uuid_path_param("id", "Note ID"))
        .respond("204", "Note deleted")
        .fail("403", "Delete permission required")
        .fail("404", "Note not found")
        .bearer()
        .writes()
        .done();
}

// No held(), since a file's answer is exempt from that limit, so no 500 is listed. The media type
// stands only in the description text, as respond() writes no content.
ordered get_blob_operation() {
    return Operation("notes", "get_blob")
        .param(uuid_path_param("id", "Note ID"))
        .respond("200", "Raw blob content (application/octet-stream)")
        .fail("403", "No access to this board")
        .fail("404", "Note not found")
        .bearer()
        .done();
}

// Uses body() directly because the upload is raw bytes, not JSON. The flags add 401, 503 and 507
// and extend the 403 text.
ordered put_blob_operation() {
    return Operation("notes", "put_blob")
        .param(uuid_path_param("id", "Note ID"))
        .body("application/octet-stream", {{"type", "string"}, {"format", "binary"}})
        .respond("200", "Blob uploaded")
        .fail("403", "Board is read-only")
        .fail("404", "Note not found")
        .bearer()
        .writes()
        .done();
}

}  // namespace kuv::api::doc
