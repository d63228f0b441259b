// The note routes: listing a board's notes, one note's metadata, the caller's legacy text notes and
// note titles, creating, changing and deleting notes, and moving a note's content blob (the rules
// are ops/notes.hpp's).
#include <string>
#include <utility>

#include "kuv/api/handler.hpp"
#include "kuv/api/ops/note_listing.hpp"
#include "kuv/api/ops/notes.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {
namespace {

// Both outcomes of `get_blob` use this type, so a client sees the same content type whether or not
// the note has a file.
constexpr std::string_view kOctetStream = "application/octet-stream";

}  // namespace

// A query that cannot be read is refused before any listing is opened. The listing is opened
// inside the callback because it needs the admission that `answer_list` passes in.
HandlerResult list_notes(const AppState& state, const Caller& caller, http::Request& req) {
    auto q = read_query<NotesQuery>(req);
    if (!q) return reject(q.error());
    return answer_list(state, caller, req, [&](AnswerAdmission& admission) {
        return ops::open_board_notes(state, caller, q->board_id, admission, ListForm::json);
    });
}

HandlerResult get_note(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    return answer_json(ops::get_note(state, caller, *id));
}

// The request is unnamed because nothing in it matters here: the answer depends on the caller
// alone.
HandlerResult list_legacy_text_notes(const AppState& state, const Caller& caller, http::Request&) {
    return answer_json(ops::list_legacy_text_notes(state, caller));
}

HandlerResult list_note_titles(const AppState& state, const Caller& caller, http::Request& req) {
    return answer_list(state, caller, req, [&](AnswerAdmission& admission) {
        return ops::open_note_titles(state, caller, admission, ListForm::json);
    });
}

// Success answers 201 with the created record as JSON, unlike the changing routes below, which
// answer without a body.
HandlerResult create_note(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<CreateNoteBody>(req);
    if (!body) return reject(body.error());
    return answer_json(ops::create_note(state, caller, *body), http::Status::created);
}

// The caller goes to the operation with the id, so this handler makes no permission check of its
// own; a refusal comes back as the operation's error.
HandlerResult delete_note(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    return answer_empty(ops::delete_note(state, caller, *id), http::Status::no_content);
}

// The id is checked before the body is read, so a request with both wrong is answered with the
// id's error. Success is an empty 200 here, while `patch_schema_version` and `patch_title` answer
// 204.
HandlerResult patch_note(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto body = read_json_body<PatchNoteBody>(req);
    if (!body) return reject(body.error());
    return answer_empty(ops::patch_note(state, caller, *id, *body), http::Status::ok);
}

HandlerResult patch_schema_version(const AppState& state, const Caller& caller,
                                   http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto body = read_json_body<PatchSchemaVersionBody>(req);
    if (!body) return reject(body.error());
    return answer_empty(ops::set_schema_version(state, caller, *id, body->schema_version),
                        http::Status::no_content);
}

HandlerResult patch_title(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto body = read_json_body<PatchTitleBody>(req);
    if (!body) return reject(body.error());
    // The title is passed on still in Base64, so a bad encoding is not caught at this point.
    return answer_empty(ops::set_title(state, caller, *id, body->title_b64),
                        http::Status::no_content);
}

HandlerResult get_blob(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    // There are two layers again: an error refuses the request, while an empty value means there
    // is no file to send and is answered below as an empty body, not as an error.
    auto file = ops::locate_blob(state, caller, *id);
    if (!file) return reject(file.error());
    // Read from the file as the client takes it.
    if (*file) return http::file_response(kOctetStream, std::move(**file));
    http::Response empty;
    empty.headers.set(http::beast_http::field::content_type, kOctetStream);
    return empty;
}

// The body is taken as raw bytes, with no JSON reading, and goes to the operation as it stands.
HandlerResult put_blob(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    return answer_empty(ops::write_blob(state, caller, *id, req.body()), http::Status::ok);
}

}  // namespace kuv::api
