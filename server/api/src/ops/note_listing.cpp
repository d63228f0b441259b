#include "kuv/api/ops/note_listing.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kuv/api/ops/note_access.hpp"
#include "kuv/api/ops/notes.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/storage/db/board_keys.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::api::ops {
namespace {

// The rows a listing that may be answered whole keeps from its first read: about what the text
// of an answer made whole holds, so that such a list is read once, as it was before lists were
// read in pages.
constexpr std::size_t kRowsInView = platform::kDefaultLimits.whole_answer;
// What the hold grows by at a time for them.
constexpr std::size_t kRowsStep = platform::kDefaultLimits.answer_piece;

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
        auto count = storage::count_board_notes(c, board_id);
        if (!count) return std::unexpected(count.error());
        const auto n = static_cast<std::size_t>(*count);
        // The whole hold at once, before the notes are read: a listing admitted is never
        // refused halfway, and one refused has read nothing it gives up.
        if (admission && !admission->admit(NotePages::bytes_for(n) + n)) return std::nullopt;

        NoteListing l;
        l.board_id_ = board_id;
        l.notes_ = NotePages(
            state.pool,
            [board, me](storage::Connection& conn) {
                return require_board_access(conn, board, me);
            },
            board_id);
        l.notes_.reserve(n);
        l.flags_.reserve(n);
        // A note's id is looked up as text only where some note of the board is shared.
        const bool look_up = !shared.empty() || (!board_key && !received.empty());
        auto flag = [&](const storage::Uuid& id) {
            std::uint8_t f = board_key ? kEncrypted : 0;
            if (look_up) {
                const std::string text = id.to_string();
                if (shared.contains(text)) f |= kShared;
                if (received.contains(text)) f |= kEncrypted;
            }
            l.flags_.push_back(f);
        };
        // The first notes' rows are kept as this read gives them: for a list that may be
        // answered whole, all of them up to kRowsInView, so that a list that fits takes no
        // second read; for any other, or once its rows do not all fit, its first page, as a
        // page read later would hold, so that a slow reader keeps no more rows than before and
        // those after the first page are rechecked as they are read. The rest are kept as ids.
        // The hold grows a step at a time as rows are kept; one that cannot grow refuses
        // nothing, the ids being admitted already: the rows are read again instead.
        const bool may_be_whole = n < kWholeAnswer / kLeastRecordBytes;
        l.notes_.reserve_rows(std::min(n, may_be_whole
                                              ? kRowsInView / sizeof(std::optional<storage::Note>)
                                              : NotePages::kPage));
        std::size_t kept = 0;
        std::size_t admitted = 0;
        bool settled = false;
        auto read = storage::for_each_board_note_then_id(
            c, board_id,
            [&](storage::Note& note) {
                const std::size_t bytes = NotePages::row_bytes(note);
                if (l.notes_.size() >= NotePages::kPage &&
                    (!may_be_whole || kept + bytes > kRowsInView))
                    return false;
                if (admission && kept + bytes > admitted) {
                    const std::size_t step = std::max(kRowsStep, kept + bytes - admitted);
                    if (!admission->admit(step)) return false;
                    admitted += step;
                }
                kept += bytes;
                flag(note.id);
                l.notes_.keep_row(std::move(note));
                return true;
            },
            [&](const storage::Uuid& id, const storage::NotePlace& place) {
                if (!settled) l.notes_.keep_only(NotePages::kPage);
                settled = true;
                flag(id);
                l.notes_.add(id, place);
            });
        if (!read) return std::unexpected(read.error());
        if (auto first = l.notes_.read_first_page(c); !first) return std::unexpected(first.error());
        return l;
    });
}

ApiResult<std::vector<NoteMetadata>> NoteListing::records(std::size_t begin, std::size_t end) {
    std::vector<NoteMetadata> out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        auto row = notes_.row(i);
        if (!row) return std::unexpected(row.error());
        if (!*row || (*row)->board_id != board_id_) continue;
        NoteMetadata m = to_note_metadata(**row);
        m.shared = flags_[i] & kShared;
        m.encrypted = flags_[i] & kEncrypted;
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace kuv::api::ops
