// The block routes: a note's outline, tree moves, versions, explicit block permissions, links and
// backlinks, and comments. Each handler reads the path and body and calls its operation.
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "kuv/api/handler.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/api/records/error_records.hpp"
#include "kuv/api/streamed_answer.hpp"
#include "kuv/platform/json/writer.hpp"
#include "ops/block_records.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {
namespace {

using platform::Uuid;

// Shared by the handlers whose operation yields nothing: success becomes 204 without a body.
HandlerResult done(const ApiResult<void>& r) {
    return answer_empty(r, http::Status::no_content);
}

// Handlers of "/blocks/:id/..." without a body.
template <auto Op>
HandlerResult on_block(const AppState& state, const Caller& caller, http::Request& req) {
    // A malformed id is rejected here, so Op always gets a parsed UUID.
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    // The return type of Op picks the answer at compile time: ApiResult<void> gives 204 through
    // done, any other result is written as JSON. The call inside decltype is not evaluated, so Op
    // runs once.
    if constexpr (std::is_same_v<decltype(Op(state, caller, *id)), ApiResult<void>>)
        return done(Op(state, caller, *id));
    else
        return answer_json(Op(state, caller, *id));
}

// Handlers of "/blocks/:id/..." with a JSON body.
template <class Body, auto Op>
HandlerResult on_block_with(const AppState& state, const Caller& caller, http::Request& req) {
    // The path is checked before the body is read, so a request with both a bad id and a bad body
    // is answered for its id.
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto body = read_json_body<Body>(req);
    if (!body) return reject(body.error());
    // The same choice by return type as in on_block, with the parsed body as an extra argument
    // that Op has to accept.
    if constexpr (std::is_same_v<decltype(Op(state, caller, *id, *body)), ApiResult<void>>)
        return done(Op(state, caller, *id, *body));
    else
        return answer_json(Op(state, caller, *id, *body));
}

// GET "/blocks/:id/..." of a block list.
template <auto Open>
HandlerResult block_list(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    // The lambda captures by reference, `id` included, so it has to be called before this handler
    // returns. Open gets the admission from answer_list and must take it as its fourth argument.
    return answer_list(state, caller, req, [&](AnswerAdmission& admission) {
        return Open(state, caller, *id, admission, ListForm::json);
    });
}

}  // namespace

// Has the shape of block_list, but this route names its parameter "note_id", while block_list
// reads "id".
HandlerResult list_note_blocks(const AppState& state, const Caller& caller, http::Request& req) {
    auto note = http::path_uuid(req, "note_id");
    if (!note) return reject(std::move(note.error()));
    return answer_list(state, caller, req, [&](AnswerAdmission& admission) {
        return ops::open_note_blocks(state, caller, *note, admission, ListForm::json);
    });
}

HandlerResult create_block(const AppState& state, const Caller& caller, http::Request& req) {
    auto note = http::path_uuid(req, "note_id");
    if (!note) return reject(std::move(note.error()));
    auto body = read_json_body<CreateBlockBody>(req);
    if (!body) return reject(body.error());
    // Written out instead of using on_block_with, which has no way to pass a status: a new block
    // is answered with 201.
    return answer_json(ops::create_block(state, caller, *note, *body), http::Status::created);
}

// Two ids come from the path, which on_block cannot read. Both are parsed before the operation
// starts, the block's first, so that is the one reported when both are malformed.
HandlerResult restore_block_version(const AppState& state, const Caller& caller,
                                    http::Request& req) {
    auto block = http::path_uuid(req, "block_id");
    if (!block) return reject(std::move(block.error()));
    auto version = http::path_uuid(req, "version_id");
    if (!version) return reject(std::move(version.error()));
    return done(ops::restore_block_version(state, caller, *block, *version));
}

// "id" is the block here and "identity_id" the one whose permission goes. The identity must be
// UUID text, as a friendly name does not parse.
HandlerResult delete_block_permission(const AppState& state, const Caller& caller,
                                      http::Request& req) {
    auto block = http::path_uuid(req, "id");
    if (!block) return reject(std::move(block.error()));
    auto identity = http::path_uuid(req, "identity_id");
    if (!identity) return reject(std::move(identity.error()));
    return done(ops::delete_block_permission(state, caller, *block, *identity));
}

// On this route "id" is a note, not a block as in the handlers built on on_block.
HandlerResult list_note_backlinks(const AppState& state, const Caller& caller, http::Request& req) {
    auto note = http::path_uuid(req, "id");
    if (!note) return reject(std::move(note.error()));
    return answer_list(state, caller, req, [&](AnswerAdmission& admission) {
        return ops::open_note_backlinks(state, caller, *note, admission, ListForm::json);
    });
}

// The "id" is the block that gets the comment. Like create_block, this is spelled out because the
// answer is 201.
HandlerResult create_comment(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto body = read_json_body<CreateCommentBody>(req);
    if (!body) return reject(body.error());
    return answer_json(ops::create_comment(state, caller, *id, *body), http::Status::created);
}

// The operation gets the block as well as the comment, so both ids must parse even though the
// comment has an id of its own.
HandlerResult delete_comment(const AppState& state, const Caller& caller, http::Request& req) {
    auto block = http::path_uuid(req, "block_id");
    if (!block) return reject(std::move(block.error()));
    auto comment = http::path_uuid(req, "comment_id");
    if (!comment) return reject(std::move(comment.error()));
    return done(ops::delete_comment(state, caller, *block, *comment));
}

HandlerResult get_comment_counts(const AppState& state, const Caller& caller, http::Request& req) {
    auto note = http::path_uuid(req, "id");
    if (!note) return reject(std::move(note.error()));
    auto counts = ops::comment_counts(state, caller, *note);
    if (!counts) return reject(std::move(counts.error()));
    // Starts as an explicit object, because a default nlohmann::json is null: a note without
    // counts is answered with {} and not with null.
    nlohmann::json out = nlohmann::json::object();
    // Each block id becomes a key, so a block with two comments appears as its id with the value
    // 2. A block that the operation does not report has no key at all.
    for (const auto& [block, n] : *counts) out[block] = n;
    return http::json_response(http::Status::ok, json::write_json(out));
}

// From here on the handlers only choose a template and an operation; checks on the path and body,
// and the form of the answer, are in the templates above.
HandlerResult get_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::get_block>(s, c, r);
}
// The body type named here decides what JSON is accepted, and it must match the last parameter of
// the operation.
HandlerResult patch_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block_with<PatchBlockBody, ops::patch_block>(s, c, r);
}
HandlerResult delete_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::delete_block>(s, c, r);
}
HandlerResult move_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block_with<MoveBlockBody, ops::move_block>(s, c, r);
}
// No body is read for this move or for outdent_block, so whatever a client sends in one is
// ignored. move_block, in contrast, needs a valid MoveBlockBody.
HandlerResult indent_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::indent_block>(s, c, r);
}
HandlerResult outdent_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::outdent_block>(s, c, r);
}
// Goes through answer_list, so the operation opens a list under an admission instead of returning
// a finished result.
HandlerResult list_block_versions(const AppState& s, const Caller& c, http::Request& r) {
    return block_list<ops::open_block_versions>(s, c, r);
}
// Unlike the versions, backlinks and comments of a block, the permissions are returned whole by
// the operation and take no admission, which is why this uses on_block.
HandlerResult list_block_permissions(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::list_block_permissions>(s, c, r);
}
HandlerResult set_block_permission(const AppState& s, const Caller& c, http::Request& r) {
    return on_block_with<SetBlockPermissionBody, ops::set_block_permission>(s, c, r);
}
// The links arrive in the body, so a body that does not read as PutLinksBody is rejected before
// any link is touched.
HandlerResult put_block_links(const AppState& s, const Caller& c, http::Request& r) {
    return on_block_with<PutLinksBody, ops::put_block_links>(s, c, r);
}
HandlerResult list_block_backlinks(const AppState& s, const Caller& c, http::Request& r) {
    return block_list<ops::open_block_backlinks>(s, c, r);
}
// Reads "id" as the block, as create_comment does, while delete_comment expects the same block
// under "block_id".
HandlerResult list_comments(const AppState& s, const Caller& c, http::Request& r) {
    return block_list<ops::open_block_comments>(s, c, r);
}

}  // namespace kuv::api
