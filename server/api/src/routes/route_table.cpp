// The route table, in the order the system lists its routes: Swagger UI first, then the REST
// routes, then "/ws". Every route has a row; one without an operation is served but left out of
// the OpenAPI document. A literal segment beats a parameter whatever the order (the router's
// rule), so "/notes/titles" never reaches `get_note`.
#include "routes/route_table.hpp"

#include <stdexcept>

#include "routes/handlers.hpp"

namespace kuv::api {

// The array is static, so the returned span stays valid after the call; a plain local array would
// leave it dangling. Columns are positional: method, path, wrapped handler, OpenAPI operation,
// blocking mode. A row that sets the mode but has no operation must therefore write `nullptr` in
// between, as the Swagger rows do. The wrapper must suit the handler's signature: `create_note`,
// under `Bearer`, takes a `Caller`, while `register_account`, under `Public`, does not. Parameter
// names matter too: `get_note` looks up "id", so renaming `:id` in its path means changing the
// handler as well.
std::span<const Route> route_table() {
    using enum http::Method;
    using enum http::Blocking;
    // clang-format off
    static constexpr Route routes[] = {
        {get, "/swagger-ui", Redirect{"/swagger-ui/"}, nullptr, never},
        {get, "/swagger-ui/*rest", Plain{swagger_ui_files}, nullptr, never},
        {get, "/api-docs/openapi.json", Plain{openapi_document}, nullptr, never},

        {get, "/health", Public{health}, doc::health_operation, never},

        {post, "/register", Public{register_account}, doc::register_operation},
        {get, "/invites", Bearer{list_invites}, doc::list_invites_operation},
        {post, "/invites", Bearer{create_invite}, doc::create_invite_operation},
        {delete_, "/invites/:token", Bearer{revoke_invite}, doc::revoke_invite_operation},
        {post, "/auth/register", Public{register_identity}, doc::register_identity_operation, never},
        {post, "/auth/device", Bearer{register_device}, doc::register_device_operation},

        {post, "/link/init", Optional{init_link}, doc::init_link_operation},
        {get, "/link/by-code/:code", Public{link_by_code}},
        {get, "/link/:token", Public{get_link}, doc::get_link_operation},
        {post, "/link/confirm", Bearer{confirm_link}, doc::confirm_link_operation},
        {get, "/link/status/:token", Public{link_status}, doc::link_status_operation},

        {get, "/identity/me", Bearer{get_me}, doc::get_me_operation},
        {patch, "/identity/me", Bearer{update_me}, doc::update_me_operation},
        {delete_, "/identity/me", Bearer{delete_identity}},
        {put, "/identity/me/pubkey", Bearer{set_pubkey}},
        {get, "/identity/me/privkey", Bearer{get_privkey}},
        {get, "/identity/contacts", Bearer{get_recent_contacts}, doc::get_recent_contacts_operation},
        {get, "/identity/lookup/:name", Bearer{lookup_by_name}, doc::lookup_by_name_operation},

        {get, "/notes", Bearer{list_notes}, doc::list_notes_operation},
        {post, "/notes", Bearer{create_note}, doc::create_note_operation},
        {get, "/notes/titles", Bearer{list_note_titles}},
        {post, "/pages", Bearer{create_page}},
        {get, "/journal", Bearer{list_journal}, doc::list_journal_operation},
        {post, "/journal", Bearer{open_journal}},
        {post, "/links/reconcile-title", Bearer{reconcile_title}},
        {get, "/notes/shared", Bearer{get_shared_with_me}, doc::get_shared_with_me_operation},
        {get, "/notes/legacy-text", Bearer{list_legacy_text_notes}},
        {get, "/notes/:id", Bearer{get_note}, doc::get_note_operation, short_read},
        {delete_, "/notes/:id", Bearer{delete_note}, doc::delete_note_operation},
        {patch, "/notes/:id", Bearer{patch_note}, doc::patch_note_operation},
        {patch, "/notes/:id/schema-version", Bearer{patch_schema_version}},
        {patch, "/notes/:id/title", Bearer{patch_title}},
        {get, "/notes/:id/blob", Bearer{get_blob}, doc::get_blob_operation},
        {put, "/notes/:id/blob", Bearer{put_blob}, doc::put_blob_operation},

        {get, "/notes/:id/shares", Bearer{list_shares}, doc::list_shares_operation},
        {post, "/notes/:id/shares", Bearer{share_note}, doc::share_note_operation},
        {delete_, "/notes/:id/shares/:identity_id", Bearer{delete_share}, doc::delete_share_operation},
        {get, "/notes/:id/dek", Bearer{get_my_dek}},
        {put, "/notes/:id/dek", Bearer{put_dek}},
        {put, "/notes/:id/deks/:identity_id", Bearer{put_dek_for_identity}},

        {get, "/boards", Bearer{list_boards}, doc::list_boards_operation},
        {post, "/boards", Bearer{create_board}, doc::create_board_operation},
        {get, "/boards/shared", Bearer{get_boards_shared_with_me}, doc::get_boards_shared_with_me_operation},
        {get, "/boards/:id", Bearer{get_board}, doc::get_board_operation},
        {patch, "/boards/:id", Bearer{patch_board}, doc::patch_board_operation},
        {delete_, "/boards/:id", Bearer{delete_board}, doc::delete_board_operation},
        {patch, "/boards/:id/reorder", Bearer{reorder_board}, doc::reorder_board_operation},
        {get, "/boards/:id/shares", Bearer{list_board_shares}, doc::list_board_shares_operation},
        {post, "/boards/:id/shares", Bearer{share_board}, doc::share_board_operation},
        {delete_, "/boards/:id/shares/:identity_id", Bearer{revoke_board_share}, doc::revoke_board_share_operation},
        {get, "/boards/:id/key", Bearer{get_bek}},
        {put, "/boards/:id/keys/:identity_id", Bearer{put_bek}},
        {delete_, "/boards/:id/keys/:identity_id", Bearer{revoke_bek}},

        {get, "/export", Bearer{export_data}, doc::export_data_operation},
        {get, "/devices", Bearer{list_devices}, doc::list_devices_operation},
        {delete_, "/devices/:id", Bearer{delete_device}, doc::delete_device_operation},
        {post, "/devices/:id/rename", Bearer{rename_device}, doc::rename_device_operation},

        {get, "/notes/:note_id/blocks", Bearer{list_note_blocks}},
        {post, "/notes/:note_id/blocks", Bearer{create_block}},
        {get, "/blocks/:id", Bearer{get_block}},
        {patch, "/blocks/:id", Bearer{patch_block}},
        {delete_, "/blocks/:id", Bearer{delete_block}},
        {post, "/blocks/:id/move", Bearer{move_block}},
        {post, "/blocks/:id/indent", Bearer{indent_block}},
        {post, "/blocks/:id/outdent", Bearer{outdent_block}},
        {get, "/blocks/:id/versions", Bearer{list_block_versions}},
        {post, "/blocks/:block_id/versions/:version_id/restore", Bearer{restore_block_version}},
        {get, "/blocks/:id/permissions", Bearer{list_block_permissions}},
        {put, "/blocks/:id/permissions", Bearer{set_block_permission}},
        {delete_, "/blocks/:id/permissions/:identity_id", Bearer{delete_block_permission}},
        {put, "/blocks/:id/links", Bearer{put_block_links}},
        {get, "/blocks/:id/backlinks", Bearer{list_block_backlinks}},
        {get, "/notes/:id/backlinks", Bearer{list_note_backlinks}},
        {get, "/blocks/:id/comments", Bearer{list_comments}},
        {post, "/blocks/:id/comments", Bearer{create_comment}},
        {delete_, "/blocks/:block_id/comments/:comment_id", Bearer{delete_comment}},
        {get, "/notes/:id/comment-counts", Bearer{get_comment_counts}},

        {get, "/tags", Bearer{list_tags}},
        {put, "/tags/:name", Bearer{put_tag}},
        {get, "/tags/:name/blocks", Bearer{list_tag_blocks}},

        {get, "/suggestions/related", Bearer{suggest_related}},

        {post, "/embeddings/upsert", Bearer{upsert_embedding}},
        {get, "/embeddings/status", Bearer{get_embeddings_status}},
        {put, "/embeddings/enabled", Bearer{set_embeddings_enabled}},
        {post, "/embeddings/reindex", Bearer{reindex_embeddings}},

        {get, "/ws", Socket{open_event_socket}},
    };
    // clang-format on
    return routes;
}

// Rewrites a router path as an OpenAPI path template by walking it one segment at a time, each
// segment keeping its leading slash. For "/notes/:id/shares" the segments are "/notes", "/:id" and
// "/shares", ending at 6, 10 and 17, and the result is "/notes/{id}/shares". Literal segments are
// copied unchanged, and an empty path gives an empty string.
std::string openapi_path(std::string_view router_path) {
    std::string out;
    // A parameter grows by one character, since ":id" becomes "{id}". No path in the table has
    // more than two parameters, so two spare characters are enough; a longer result would still be
    // correct and would only allocate again.
    out.reserve(router_path.size() + 2);
    std::size_t pos = 0;
    while (pos < router_path.size()) {
        // The search starts one past `pos` because `pos` itself is normally at a slash. Starting
        // at `pos` would find that same slash, give an empty segment and never advance.
        std::size_t end = router_path.find('/', pos + 1);
        // The last segment has no slash after it, so it runs to the end of the path. This also
        // makes `pos` reach the size and ends the loop.
        if (end == std::string_view::npos) end = router_path.size();
        std::string_view segment = router_path.substr(pos, end - pos);  // with its leading '/'
        if (segment.starts_with("/*"))
            throw std::logic_error("a documented route has a tail: " + std::string(router_path));
        // Only a colon directly after the slash marks a parameter; one later in a segment is
        // copied as ordinary text. Dropping the first two characters leaves the bare name, which
        // has to equal the parameter name that the route's operation documents.
        if (segment.starts_with("/:")) {
            out += "/{";
            out += segment.substr(2);
            out += '}';
        } else {
            out += segment;
        }
        // `end` is the next slash or the path's size, so the following segment starts with its own
        // slash and no separator has to be added.
        pos = end;
    }
    return out;
}

}  // namespace kuv::api
