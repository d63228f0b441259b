#pragma once
// A board's notes for one caller, read in one read transaction: the caller's access, the share
// facts that set "shared" and "encrypted", and which notes there are, in list order, so that an
// answer is one view of which notes the board holds however notes move meanwhile. Only the
// notes' ids and those two facts are kept (17 bytes a note, ops/note_pages.hpp), admitted to the
// answer memory at once from the board's count before they are read, but for the rows of the
// first notes, which that read keeps (counted as they are kept): all of them when they fit about
// a whole answer's text, so that a list answered whole is read once, else the first page. The
// transaction and its connection are released before anything is written to the client, and
// records are made from those rows, then from rows read again a page at a time as the answer is
// written, the caller's access checked again with each page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/ops/note_pages.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/state.hpp"

namespace kuv::api::ops {

class NoteListing {
  public:
    // Checks that the caller may read the board, then reads it.
    static ApiResult<NoteListing> open(const AppState& state, const Caller& caller,
                                       const storage::Uuid& board_id);
    // The same, its notes admitted from their count before they are read; none when
    // `admission` refused them.
    static ApiResult<std::optional<NoteListing>> open(const AppState& state, const Caller& caller,
                                                      const storage::Uuid& board_id,
                                                      AnswerAdmission& admission);
    // Fewer bytes than any note's record takes: two ids, two times and the members always
    // present. A list of kWholeAnswer / kLeastRecordBytes notes or more is never answered whole.
    static constexpr std::size_t kLeastRecordBytes = 250;
    // What the listing keeps in memory, the page read last aside.
    std::size_t bytes() const { return notes_.bytes() + flags_.capacity(); }

    std::size_t size() const { return notes_.size(); }
    // Notes [begin, end) as records, in list order, from their rows as they are now; a note
    // deleted since, or moved to another board, is left out.
    ApiResult<std::vector<NoteMetadata>> records(std::size_t begin, std::size_t end);

  private:
    enum Flag : std::uint8_t { kShared = 1, kEncrypted = 2 };

    NoteListing() = default;
    static ApiResult<std::optional<NoteListing>> read(const AppState& state, const Caller& caller,
                                                      const storage::Uuid& board_id,
                                                      AnswerAdmission* admission);

    storage::Uuid board_id_;
    NotePages notes_;
    std::vector<std::uint8_t> flags_;  // per note, its Flags
};

}  // namespace kuv::api::ops
