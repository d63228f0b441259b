#pragma once
// The export: the caller's identity, its regular boards and their notes with each note's content
// blob, as one document. Journal and pages boards, and everything shared with the caller, are
// left out. Reads only; no change event. Members are declared in byte order of their names, the
// order the document has always had.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/list_answer.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/blob_store.hpp"

namespace kuv::api::ops {

struct ExportNote {
    std::string content;  // the blob as text; ill-formed UTF-8 is written as U+FFFD
    std::string created_at;
    std::string id;
    std::string type;
    std::string updated_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ExportNote", field("content", &ExportNote::content).long_member(),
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
                      field("name", &ExportBoard::name),
                      field("notes", &ExportBoard::notes).long_member());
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
        return record("ExportDocument", field("boards", &ExportDocument::boards).long_member(),
                      field("exported_at", &ExportDocument::exported_at),
                      field("identity", &ExportDocument::identity));
    }
};

// The export, opened for its answer as every long list is (kuv/api/list_answer.hpp): in one read
// transaction, the identity, its regular boards and their notes, admitted to the caller's share
// from their size before they are read. Each note's row is read again a page at a time as the
// document is written, and its content from the blob store only when the note is, so that a
// writer of the document holds a page of rows and one content at a time however slowly its reader
// takes it; a note deleted since is left out. A note without a blob (never uploaded, or a key under
// which nothing can be stored) has empty content; any other read failure fails the document: an
// empty content there would pass a damaged store off as an empty note in what may be the user's
// only copy. NotFound when the caller's identity is gone; none when `admission` refused it.
ApiResult<std::optional<ListAnswer>> open_export(const AppState& state, const Caller& caller,
                                                 AnswerAdmission& admission);

}  // namespace kuv::api::ops
