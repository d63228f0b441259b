#include "kuv/api/ops/note_listing.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kuv/api/ops/note_access.hpp"
#include "kuv/api/ops/notes.hpp"
#include "kuv/storage/db/board_keys.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/query.hpp"
#include "ops/open_pages.hpp"

namespace kuv::api::ops {
namespace {

using storage::Connection;
using storage::ListedNote;
using storage::Note;
using NotePages = RowPages<Note, ListedNote>;

enum Flag : std::uint8_t { kShared = 1, kEncrypted = 2 };

// The facts of the first read that say which notes are "shared" and "encrypted" for the caller,
// one read per board, not one per note, so that the listing's queries stay fixed however many
// notes the board holds.
class NoteFlags {
  public:
    ApiResult<void> read(Connection& c, const std::string& board, const std::string& me) {
        auto owner = storage::is_board_owner(c, board, me);
        if (!owner) return std::unexpected(owner.error());
        auto shared_ids = storage::list_owner_shared_note_ids(c, board, me);
        if (!shared_ids) return std::unexpected(shared_ids.error());
        shared_.insert(shared_ids->begin(), shared_ids->end());
        board_key_ = *owner;
        if (!board_key_) {
            auto key = storage::has_board_key(c, board, me);
            if (!key) return std::unexpected(key.error());
            board_key_ = *key;
        }
        // "encrypted" for a caller without the board's key: the note is shared with it, whether
        // or not the share carries a wrapped key (a note read alone asks for the wrapped key
        // itself, encrypted_for, so a share without one reads false there).
        if (!board_key_) {
            auto ids = storage::list_recipient_shared_note_ids(c, board, me);
            if (!ids) return std::unexpected(ids.error());
            received_.insert(ids->begin(), ids->end());
        }
        return {};
    }

    std::uint8_t of(const storage::Uuid& id) const {
        std::uint8_t f = board_key_ ? kEncrypted : 0;
        // A note's id is looked up as text only where some note of the board is shared.
        if (!shared_.empty() || !received_.empty()) {
            const std::string text = id.to_string();
            if (shared_.contains(text)) f |= kShared;
            if (received_.contains(text)) f |= kEncrypted;
        }
        return f;
    }

  private:
    std::unordered_set<std::string> shared_, received_;
    bool board_key_ = false;
};

RecordText note_text(Note& note, std::uint8_t flags, ListForm form,
                     const std::function<void(NoteMetadata&)>& adjust) {
    LongMembers<NoteMetadata> long_members(form);
    if (note.title) long_members.base64<&NoteMetadata::title_b64>(*note.title);
    NoteMetadata m = to_note_metadata(note);
    platform::Bytes().swap(note.content);  // the snippet holds it now
    m.shared = flags & kShared;
    m.encrypted = flags & kEncrypted;
    if (adjust) adjust(m);
    return std::move(long_members).text(std::move(m));
}

}  // namespace

ApiResult<std::optional<ListAnswer>> open_board_notes(const AppState& state, const Caller& caller,
                                                      const storage::Uuid& board_id,
                                                      AnswerAdmission& admission, ListForm form,
                                                      std::function<void(NoteMetadata&)> adjust) {
    const std::string board = board_id.to_string();
    // Per note in list order, its Flags: a byte a note, counted with the list.
    auto flags = std::make_shared<std::vector<std::uint8_t>>();
    ListReader<Note, ListedNote> reader;
    reader.keeps_rows = true;
    reader.least_bytes = kLeastNoteBytes;
    reader.row_extra = sizeof(std::uint8_t);
    reader.check = [board, me = caller.identity](Connection& c) {
        return require_board_access(c, board, me);
    };
    reader.count = [board_id](Connection& c) -> ApiResult<std::int64_t> {
        auto n = storage::count_board_notes(c, board_id);
        if (!n) return std::unexpected(n.error());
        return *n;
    };
    reader.list = [board, board_id, me = caller.identity, flags](
                      Connection& c, std::size_t kept_most,
                      Listing<Note, ListedNote>& listing) -> ApiResult<void> {
        NoteFlags facts;
        if (auto r = facts.read(c, board, me); !r) return std::unexpected(r.error());
        flags->clear();
        std::size_t kept = 0;
        auto read = storage::for_each_board_note_then_id(
            c, board_id,
            [&](Note& note) {
                const std::size_t bytes = storage::listed_bytes(note);
                if (!NotePages::keeps(kept, bytes, kept_most)) return false;
                kept += bytes + NotePages::kRowBytes;
                flags->push_back(facts.of(note.id));
                listing.kept.emplace_back(std::move(note));
                return true;
            },
            [&](const ListedNote& n) {
                flags->push_back(facts.of(n.id));
                listing.listed.add(n);
            });
        if (!read) return std::unexpected(read.error());
        return {};
    };
    reader.pages.fetch = [board_id](Connection& c, std::span<const storage::Uuid> ids,
                                    const ListedNote& first,
                                    const ListedNote* next) -> ApiResult<NotePages::Rows> {
        std::optional<storage::NotePlace> end;
        if (next) end = next->place;
        auto rows = storage::fetch_board_notes_at(c, board_id, ids, first.place, end);
        if (!rows) return std::unexpected(rows.error());
        return std::move(*rows);
    };
    reader.pages.payload = [](const Note& n) { return storage::listed_bytes(n); };
    auto pages = open_pages(state, caller, &admission, std::move(reader));
    if (!pages) return std::unexpected(pages.error());
    if (!*pages) return std::nullopt;
    return list_answer(
        std::move(**pages),
        [board_id, flags, form, adjust = std::move(adjust)](
            Note& note, std::size_t at) -> std::optional<RecordText> {
            if (note.board_id != board_id) return std::nullopt;  // moved since the listing
            return note_text(note, (*flags)[at], form, adjust);
        },
        form, admission.load(), kLeastNoteBytes);
}

}  // namespace kuv::api::ops
