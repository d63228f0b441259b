// The board routes: list the caller's regular boards, read one board, create, rename or move and
// delete a board, and set the positions of notes (the rules are ops/boards.hpp's).
#include <vector>

#include "kuv/api/handler.hpp"
#include "kuv/api/ops/boards.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult list_boards(const AppState& state, const Caller& caller, http::Request&) {
    return answer_json(ops::list_boards(state, caller));
}

HandlerResult get_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    return answer_json(ops::get_board(state, caller, *id));
}

HandlerResult create_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<CreateBoardBody>(req);
    if (!body) return reject(body.error());
    return answer_json(ops::create_board(state, caller, std::move(*body)), http::Status::created);
}

HandlerResult patch_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto body = read_json_body<PatchBoardBody>(req);
    if (!body) return reject(body.error());
    return answer_empty(ops::patch_board(state, caller, *id, *body), http::Status::ok);
}

HandlerResult delete_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    return answer_empty(ops::delete_board(state, caller, *id), http::Status::no_content);
}

HandlerResult reorder_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto items = read_json_body<std::vector<ReorderItem>>(req);
    if (!items) return reject(items.error());
    return answer_empty(ops::reorder_board(state, caller, *items), http::Status::ok);
}

}  // namespace kuv::api
