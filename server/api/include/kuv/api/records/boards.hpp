#pragma once
// Records of the board routes: creating, renaming or moving a board, ordering a board's notes,
// and the board answer. The records check only the JSON kinds of their fields.
#include <cstdint>
#include <optional>
#include <string>

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api {

// Body of POST "/boards".
struct CreateBoardBody {
    std::string name;
    std::optional<std::int32_t> position;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("CreateBoardBody", field("name", &CreateBoardBody::name),
                      field("position", &CreateBoardBody::position));
    }
};

// Body of PATCH "/boards/:id"; a none field leaves its value unchanged.
struct PatchBoardBody {
    std::optional<std::string> name;
    std::optional<std::int32_t> position;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("PatchBoardBody", field("name", &PatchBoardBody::name),
                      field("position", &PatchBoardBody::position));
    }
};

// One element of the body of PATCH "/boards/:id/reorder", which is a JSON array of them
// (read as std::vector<ReorderItem>).
struct ReorderItem {
    platform::Uuid note_id;
    std::int32_t position = 0;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ReorderItem", field("note_id", &ReorderItem::note_id),
                      field("position", &ReorderItem::position));
    }
};

// One board as the board routes answer it; ids and the time already as text.
struct BoardResponse {
    std::string id;
    std::string identity_id;
    std::string name;
    std::int32_t position = 0;
    std::string created_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("BoardResponse", field("id", &BoardResponse::id),
                      field("identity_id", &BoardResponse::identity_id),
                      field("name", &BoardResponse::name),
                      field("position", &BoardResponse::position),
                      field("created_at", &BoardResponse::created_at));
    }
};

}  // namespace kuv::api
