#pragma once
// The export: the caller's identity, its regular boards and their notes with each note's content
// blob, as one document built in memory. Journal and pages boards, and everything shared with
// the caller, are left out. Reads only; no change event. Members are declared in byte order of
// their names, the order the document has always had.
#include <string>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/json/describe.hpp"

namespace kuv::api::ops {

struct ExportNote {
    std::string content;  // the blob as text; ill-formed UTF-8 is written as U+FFFD
    std::string created_at;
    std::string id;
    std::string type;
    std::string updated_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ExportNote", field("content", &ExportNote::content),
                      field("created_at", &ExportNote::created_at), field("id", &ExportNote::id),
                      field("type", &ExportNote::type),
                      field("updated_at", &ExportNote::updated_at));
    }
};

struct ExportBoard {
    std::string id;
    std::string name;
    std::vector<ExportNote> notes;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ExportBoard", field("id", &ExportBoard::id),
                      field("name", &ExportBoard::name), field("notes", &ExportBoard::notes));
    }
};

struct ExportIdentity {
    std::string friendly_name;
    std::string id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ExportIdentity", field("friendly_name", &ExportIdentity::friendly_name),
                      field("id", &ExportIdentity::id));
    }
};

struct ExportDocument {
    std::vector<ExportBoard> boards;
    std::string exported_at;
    ExportIdentity identity;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ExportDocument", field("boards", &ExportDocument::boards),
                      field("exported_at", &ExportDocument::exported_at),
                      field("identity", &ExportDocument::identity));
    }
};

ApiResult<ExportDocument> export_data(const AppState& state, const Caller& caller);

}  // namespace kuv::api::ops
