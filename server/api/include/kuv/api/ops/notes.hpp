#pragma once
// The note operations: a board's notes, one note's metadata, the caller's legacy text notes and
// note titles, creating, changing and deleting notes, and reading or replacing a note's content
// blob. Who may do what is note_access.hpp's rule; every change announces itself with a note
// event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/list_answer.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/bytes.hpp"
#include "kuv/platform/file_read.hpp"
#include "kuv/platform/json/describe.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/reconcile.hpp"

namespace kuv::api::ops {

// The id of a note just written.
struct CreatedNote {
    std::string id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("CreatedNote", field("id", &CreatedNote::id));
    }
};

// "shared" and "encrypted" depend on the caller; each operation sets them.
NoteMetadata to_note_metadata(const storage::Note& note);

ApiResult<NoteMetadata> get_note(const AppState& state, const Caller& caller,
                                 const storage::Uuid& id);
// Ids of the caller's notes still in the single-blob text form.
ApiResult<std::vector<std::string>> list_legacy_text_notes(const AppState& state,
                                                           const Caller& caller);
// Titles of the notes of every board the caller owns (pages and journal included), newest change
// first; notes shared with the caller are not among them. Opened for its answer as the block
// lists are (blocks.hpp); none when `admission` refused it.
ApiResult<std::optional<ListAnswer>> open_note_titles(const AppState& state, const Caller& caller,
                                                      AnswerAdmission& admission, ListForm form);
TitleRow to_title_row(const storage::NoteTitle& title);

ApiResult<CreatedNote> create_note(const AppState& state, const Caller& caller,
                                   const CreateNoteBody& body);
ApiResult<void> delete_note(const AppState& state, const Caller& caller, const storage::Uuid& id);

ApiResult<void> patch_note(const AppState& state, const Caller& caller, const storage::Uuid& id,
                           const PatchNoteBody& body);
ApiResult<void> set_schema_version(const AppState& state, const Caller& caller,
                                   const storage::Uuid& id, std::int32_t schema_version);
// A none title clears it.
ApiResult<void> set_title(const AppState& state, const Caller& caller, const storage::Uuid& id,
                          const std::optional<std::string>& title_b64);

// The content blob's bytes as stored; a blob never uploaded is the storage error BlobNotFound.
ApiResult<platform::Bytes> read_stored_blob(const AppState& state, const Caller& caller,
                                            const storage::Uuid& id);
// The blob's file, for reading in pieces, so that a download never holds it whole; none for a blob
// never uploaded, which reads as empty content.
ApiResult<std::optional<platform::FileAtPath>> locate_blob(const AppState& state,
                                                           const Caller& caller,
                                                           const storage::Uuid& id);
// Stores the bytes as they come; the note row is not touched.
ApiResult<void> write_blob(const AppState& state, const Caller& caller, const storage::Uuid& id,
                           std::string_view bytes);

}  // namespace kuv::api::ops
