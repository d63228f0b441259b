#pragma once
// The export: the caller's identity, its regular boards and their notes with each note's content
// blob, as one document. Journal and pages boards, and everything shared with the caller, are
// left out. Reads only; no change event. Members are declared in byte order of their names, the
// order the document has always had.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/held_answer.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/time.hpp"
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

// The rows of an export, read in one read transaction so that it is one view: the identity, its
// regular boards and the metadata of their notes, kept compact (fixed fields per note, the blob
// keys of all notes in one buffer) and admitted to the answer memory as they grow. Each note's
// record is made, and its content read from the blob store, only when `note` asks for it, so that
// a writer of the document holds one content at a time.
class ExportListing {
  public:
    // NotFound when the caller's identity is gone; none when `admission` refused the rows.
    static ApiResult<std::optional<ExportListing>> open(const AppState& state, const Caller& caller,
                                                        AnswerAdmission& admission);
    // What the rows take in memory.
    std::size_t bytes() const;

    // The document without boards: the time of the reading and the identity.
    ExportDocument document() const { return {{}, exported_at_, identity_}; }
    std::size_t board_count() const { return boards_.size(); }
    // Board `b` without its notes.
    ExportBoard board(std::size_t b) const { return {boards_[b].id, boards_[b].name, {}}; }
    std::size_t note_count(std::size_t b) const { return boards_[b].end - boards_[b].begin; }
    // Note `n` of board `b`, its content read now. A note without a blob (never uploaded, or a
    // key under which nothing can be stored) has empty content; any other read failure fails:
    // an empty content there would pass a damaged store off as an empty note in what may be the
    // user's only copy.
    ApiResult<ExportNote> note(std::size_t b, std::size_t n) const;

  private:
    struct Board {
        std::string id, name;
        std::size_t begin = 0, end = 0;  // its notes in `notes_`
    };
    struct Note {
        platform::Uuid id;
        platform::Timestamp created_at{};
        platform::Timestamp updated_at{};
        std::uint64_t key_begin = 0;  // its blob key in `keys_`
        std::uint32_t key_length = 0;
        std::uint8_t note_type = 0;  // a storage::NoteType
    };
    std::shared_ptr<storage::BlobStore> blobs_;
    std::string exported_at_;
    ExportIdentity identity_;
    std::vector<Board> boards_;
    std::vector<Note> notes_;
    std::string keys_;
};

}  // namespace kuv::api::ops
