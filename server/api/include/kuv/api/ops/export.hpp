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
#include "kuv/api/ops/note_pages.hpp"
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

// An export, read in one read transaction so that it is one view of which notes there are: the
// identity, its regular boards and the ids of their notes, admitted to the answer memory at once
// from their count before they are read (16 bytes a note). Each note's metadata is read again a
// page at a time (ops/note_pages.hpp), and its content from the blob store, only when `note` asks
// for it, so that a writer of the document holds one page of rows and one content at a time
// however slowly its reader takes it; a note deleted since is left out.
class ExportListing {
  public:
    // NotFound when the caller's identity is gone; none when `admission` refused the rows.
    static ApiResult<std::optional<ExportListing>> open(const AppState& state, const Caller& caller,
                                                        AnswerAdmission& admission);
    // What the listing keeps in memory, the page read last aside.
    std::size_t bytes() const;
    // All the boards' notes.
    std::size_t size() const { return notes_.size(); }

    // The document without boards: the time of the reading and the identity.
    ExportDocument document() const { return {{}, exported_at_, identity_}; }
    std::size_t board_count() const { return boards_.size(); }
    // Board `b` without its notes.
    ExportBoard board(std::size_t b) const { return {boards_[b].id, boards_[b].name, {}}; }
    std::size_t note_count(std::size_t b) const { return boards_[b].end - boards_[b].begin; }
    // Note `n` of board `b`, its content read now; none when it was deleted since (its row gone
    // by the time its content is read). A note without a blob (never uploaded, or a key under
    // which nothing can be stored) has empty content; any other read failure fails: an empty
    // content there would pass a damaged store off as an empty note in what may be the user's only
    // copy.
    ApiResult<std::optional<ExportNote>> note(std::size_t b, std::size_t n);

  private:
    // The note's content; none when its blob is gone.
    ApiResult<std::optional<std::string>> read_content(const storage::Note& note) const;
    static ExportNote export_note(const storage::Note& note, std::string content);

    struct Board {
        std::string id, name;
        std::size_t begin = 0, end = 0;  // its notes in `notes_`
    };

    std::shared_ptr<storage::BlobStore> blobs_;
    storage::Pool pool_;  // where a note whose blob is gone is looked up again
    std::string exported_at_;
    ExportIdentity identity_;
    std::vector<Board> boards_;
    NotePages notes_;
};

}  // namespace kuv::api::ops
