#include "kuv/api/ops/note_listing.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "kuv/api/ops/note_access.hpp"
#include "kuv/api/ops/notes.hpp"
#include "kuv/storage/db/board_keys.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::api::ops {
namespace {

std::string_view text_of(const storage::Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

ApiResult<NoteListing> NoteListing::open(const AppState& state, const Caller& caller,
                                         const storage::Uuid& board_id) {
    auto l = read(state, caller, board_id, nullptr);
    if (!l) return std::unexpected(l.error());
    return std::move(**l);
}

ApiResult<std::optional<NoteListing>> NoteListing::open(const AppState& state, const Caller& caller,
                                                        const storage::Uuid& board_id,
                                                        AnswerAdmission& admission) {
    return read(state, caller, board_id, &admission);
}

ApiResult<std::optional<NoteListing>> NoteListing::read(const AppState& state, const Caller& caller,
                                                        const storage::Uuid& board_id,
                                                        AnswerAdmission* admission) {
    const std::string board = board_id.to_string();
    const std::string& me = caller.identity;
    return state.pool.run([&](storage::Connection& c) -> ApiResult<std::optional<NoteListing>> {
        auto tx = storage::ReadTransaction::begin(c);
        if (!tx) return std::unexpected(tx.error());
        if (auto r = require_board_access(c, board, me); !r) return std::unexpected(r.error());
        auto owner = storage::is_board_owner(c, board, me);
        if (!owner) return std::unexpected(owner.error());
        auto shared_ids = storage::list_owner_shared_note_ids(c, board, me);
        if (!shared_ids) return std::unexpected(shared_ids.error());
        const std::unordered_set<std::string> shared(shared_ids->begin(), shared_ids->end());
        bool board_key = *owner;
        if (!board_key) {
            auto key = storage::has_board_key(c, board, me);
            if (!key) return std::unexpected(key.error());
            board_key = *key;
        }
        // "encrypted" for a caller without the board's key: the note is shared with it, whether
        // or not the share carries a wrapped key. One read per board, not one per note, keeps the
        // listing's queries fixed however many notes the board holds; a note read alone asks for
        // the wrapped key itself (encrypted_for), so a share without one reads false there.
        std::unordered_set<std::string> received;
        if (!board_key) {
            auto ids = storage::list_recipient_shared_note_ids(c, board, me);
            if (!ids) return std::unexpected(ids.error());
            received.insert(ids->begin(), ids->end());
        }

        NoteListing l;
        l.board_id_ = board_id;
        bool refused = false;
        auto read = storage::for_each_board_note(c, board_id, [&](storage::Note&& note) {
            if (refused) return;
            const std::string id = note.id.to_string();
            l.add(std::move(note), shared.contains(id), board_key || received.contains(id));
            // The rows read so far; the list's spare room is counted once it is trimmed.
            if (admission)
                refused = !admission->reading(l.rows_.size() * sizeof(Row) + l.bytes_.size());
        });
        if (!read) return std::unexpected(read.error());
        if (refused) return std::nullopt;
        l.rows_.shrink_to_fit();
        l.bytes_.shrink_to_fit();
        if (admission && !admission->admit(l.bytes())) return std::nullopt;
        return l;
    });
}

void NoteListing::add(storage::Note&& note, bool shared, bool encrypted) {
    Row row;
    row.id = note.id;
    row.created_at = note.created_at;
    row.updated_at = note.updated_at;
    row.size = note.size;
    row.position = note.position;
    row.schema_version = note.schema_version;
    row.note_type = static_cast<std::uint8_t>(note.note_type);
    row.begin = bytes_.size();
    auto put = [&](Part part, std::string_view text) {
        row.length[part] = static_cast<std::uint32_t>(text.size());
        bytes_.append(text);
    };
    put(kColor, note.color);
    put(kBlobKey, note.blob_key);
    put(kContent, text_of(note.content));
    if (note.title) {
        row.flags |= kHasTitle;
        put(kTitle, text_of(*note.title));
    }
    if (note.journal_date) {
        row.flags |= kHasDate;
        put(kJournalDate, *note.journal_date);
    }
    if (note.is_journal) row.flags |= kJournal;
    if (shared) row.flags |= kShared;
    if (encrypted) row.flags |= kEncrypted;
    rows_.push_back(row);
}

storage::Note NoteListing::note_of(const Row& row) const {
    std::string_view parts[kParts];
    std::size_t at = row.begin;
    for (int p = 0; p < kParts; ++p) {
        parts[p] = std::string_view(bytes_).substr(at, row.length[p]);
        at += row.length[p];
    }
    auto bytes = [](std::string_view s) { return storage::Bytes(s.begin(), s.end()); };
    storage::Note n;
    n.id = row.id;
    n.note_type = static_cast<storage::NoteType>(row.note_type);
    n.content = bytes(parts[kContent]);
    n.color = std::string(parts[kColor]);
    n.board_id = board_id_;
    n.position = row.position;
    n.blob_key = std::string(parts[kBlobKey]);
    n.size = row.size;
    n.created_at = row.created_at;
    n.updated_at = row.updated_at;
    if (row.flags & kHasTitle) n.title = bytes(parts[kTitle]);
    n.is_journal = row.flags & kJournal;
    if (row.flags & kHasDate) n.journal_date = std::string(parts[kJournalDate]);
    n.schema_version = row.schema_version;
    return n;
}

std::vector<NoteMetadata> NoteListing::records(std::size_t begin, std::size_t end) const {
    std::vector<NoteMetadata> out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const Row& row = rows_[i];
        NoteMetadata m = to_note_metadata(note_of(row));
        m.shared = row.flags & kShared;
        m.encrypted = row.flags & kEncrypted;
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace kuv::api::ops
