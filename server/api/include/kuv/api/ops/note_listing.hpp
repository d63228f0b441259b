#pragma once
// A board's notes for one caller, read in one read transaction: the caller's access, the share
// facts that set "shared" and "encrypted", and every note, so that an answer is one view of the
// board however notes move meanwhile. The rows are read as fast as the database yields them and
// kept in a compact form (fixed fields per note, the texts and bytes of all notes in one buffer),
// not as records or JSON text; the transaction and its connection are released before anything
// is written to the client, and records are made from the rows a few at a time as the answer is
// written. About 80 bytes per note plus its colour, blob key, snippet, title and journal date.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/held_answer.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/db/notes.hpp"

namespace kuv::api::ops {

class NoteListing {
  public:
    // Checks that the caller may read the board, then reads it.
    static ApiResult<NoteListing> open(const AppState& state, const Caller& caller,
                                       const storage::Uuid& board_id);
    // The same, the rows admitted as they grow; none when `admission` refused them.
    static ApiResult<std::optional<NoteListing>> open(const AppState& state, const Caller& caller,
                                                      const storage::Uuid& board_id,
                                                      AnswerAdmission& admission);
    // What the rows take in memory.
    std::size_t bytes() const { return rows_.capacity() * sizeof(Row) + bytes_.capacity(); }

    std::size_t size() const { return rows_.size(); }
    // Notes [begin, end) as records, in list order.
    std::vector<NoteMetadata> records(std::size_t begin, std::size_t end) const;

  private:
    // One note; its variable parts lie one after another in `bytes_` from `begin` on, in the
    // order of `Part`.
    enum Part { kColor, kBlobKey, kContent, kTitle, kJournalDate, kParts };
    struct Row {
        storage::Uuid id;
        storage::Timestamp created_at{};
        storage::Timestamp updated_at{};
        std::int64_t size = 0;
        std::int32_t position = 0;
        std::int32_t schema_version = 0;
        std::uint64_t begin = 0;
        std::uint32_t length[kParts] = {};
        std::uint8_t note_type = 0;  // a storage::NoteType
        std::uint8_t flags = 0;
    };
    enum Flag : std::uint8_t {
        kShared = 1,
        kEncrypted = 2,
        kHasTitle = 4,
        kJournal = 8,
        kHasDate = 16
    };

    NoteListing() = default;
    static ApiResult<std::optional<NoteListing>> read(const AppState& state, const Caller& caller,
                                                      const storage::Uuid& board_id,
                                                      AnswerAdmission* admission);
    void add(storage::Note&& note, bool shared, bool encrypted);
    storage::Note note_of(const Row& row) const;

    storage::Uuid board_id_;
    std::vector<Row> rows_;
    std::string bytes_;
};

}  // namespace kuv::api::ops
