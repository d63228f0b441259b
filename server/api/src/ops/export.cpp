#include "kuv/api/ops/export.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "kuv/platform/json/record.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"
#include "ops/blob_owner.hpp"
#include "ops/open_pages.hpp"

namespace kuv::api::ops {
namespace {

using storage::Connection;
using storage::Note;
using ExportPages = RowPages<Note>;

// Fewer bytes than any note of the document takes: its id, two times and the members always
// present.
constexpr std::size_t kLeastExportNoteBytes = 120;

// What the listing reads beside the notes, kept for the document's pieces.
struct Boards {
    struct Board {
        storage::Uuid uuid;
        std::string id, name;
        std::size_t begin = 0, end = 0;  // its notes among the listed ones
    };
    std::vector<Board> boards;
    std::string exported_at;
    // Taken before the listing's read: a note stamped later is not one it listed.
    platform::Timestamp listed_at;
    ExportIdentity identity;

    // Whether `note`, read again by the id listed at `at`, is the note listed there: on the board
    // it was listed on (a note that took its id back may be another identity's) and made before
    // the listing.
    bool listed(const Note& note, std::size_t at) const {
        auto after = std::ranges::upper_bound(boards, at, {}, &Board::begin);
        return after != boards.begin() && std::prev(after)->uuid == note.board_id &&
               note.created_at <= listed_at;
    }

    std::size_t bytes() const {
        std::size_t n = boards.capacity() * sizeof(Board);
        for (const auto& b : boards) n += b.id.capacity() + b.name.capacity();
        return n;
    }
};

ExportNote export_note(const Note& note, std::string content) {
    return ExportNote{std::move(content), platform::format_rfc3339(note.created_at),
                      note.id.to_string(), std::string(storage::note_type_word(note.note_type)),
                      platform::format_rfc3339(note.updated_at)};
}

// The note's content file, held open so that what is written is the blob as it is now however
// slowly its reader takes it; "" for a note with no valid key, none when its blob is gone.
ApiResult<std::optional<RecordText::Part>> open_content(storage::BlobStore& blobs,
                                                        const Note& note) {
    if (!storage::is_valid_blob_key(note.blob_key)) return RecordText::Part(std::string());
    auto file = blobs.open(note.blob_key);
    if (file) return RecordText::Part(std::move(*file));
    if (file.error().kind() == storage::StorageError::Kind::BlobNotFound) return std::nullopt;
    return std::unexpected(ApiError(file.error()));
}

// A note's record with its content as it is now, a slice at a time; none when the note was
// deleted since it was listed. Its file is opened before the note is found again
// (ops/blob_owner.hpp): a note that still holds its key then owned the file, and a note deleted
// meanwhile, or another note under its id, is left out, never written with another note's bytes.
ApiResult<std::optional<RecordText>> note_text(const storage::Pool& pool, storage::BlobStore& blobs,
                                               const Note& note) {
    auto content = open_content(blobs, note);
    if (!content) return std::unexpected(content.error());
    auto same = holds_its_key(pool, note);
    if (!same) return std::unexpected(same.error());
    if (!*same) return std::nullopt;
    LongMembers<ExportNote> long_members(ListForm::json);
    if (*content && std::holds_alternative<platform::OpenFile>(**content))
        long_members.file<&ExportNote::content>(std::get<platform::OpenFile>(std::move(**content)));
    return std::move(long_members).text(export_note(note, {}));
}

// The document's pieces: its head up to the boards, then per board its head, the array of its
// notes (ListPieces over that board's rows), its end, and the document's end.
template <class Notes>
class ExportPieces {
  public:
    ExportPieces(Notes notes, std::shared_ptr<const Boards> boards)
        : notes_(std::move(notes)), boards_(std::move(boards)) {}

    ApiResult<bool> operator()(std::string& out) {
        if (!started_) {
            started_ = true;
            auto [head, tail] = text_around<ExportDocument, &ExportDocument::boards>(
                ExportDocument{{}, boards_->exported_at, boards_->identity});
            out += head;
            out += '[';
            tail_ = ']' + tail;
            return next_board(out);
        }
        auto more = notes_(out);
        if (!more) return std::unexpected(more.error());
        if (*more) return true;
        out += board_tail_;
        ++board_;
        return next_board(out);
    }

  private:
    ApiResult<bool> next_board(std::string& out) {
        if (board_ == boards_->boards.size()) {
            out += tail_;
            return false;
        }
        const auto& b = boards_->boards[board_];
        // The notes' own pieces write their array in its slot.
        auto [head, tail] =
            text_around<ExportBoard, &ExportBoard::notes>(ExportBoard{b.id, b.name, {}});
        if (board_ > 0) out += ',';
        out += head;
        board_tail_ = std::move(tail);
        notes_.range(b.begin, b.end);
        return true;
    }

    Notes notes_;
    std::shared_ptr<const Boards> boards_;
    bool started_ = false;
    std::string tail_, board_tail_;
    std::size_t board_ = 0;
};

}  // namespace

ApiResult<std::optional<ListAnswer>> open_export(const AppState& state, const Caller& caller,
                                                 AnswerAdmission& admission) {
    auto boards = std::make_shared<Boards>();
    boards->listed_at = platform::now_utc();
    ListReader<Note> reader;
    reader.check = [me = caller.identity](Connection& c) -> ApiResult<void> {
        auto identity = storage::fetch_identity(c, me);
        if (!identity) return std::unexpected(identity.error());
        if (!*identity) return std::unexpected(ApiError::not_found());
        return {};
    };
    // The boards are read with the count, so that what they take is admitted with the notes.
    reader.count = [me = caller.identity, id = caller.identity_id,
                    boards](Connection& c) -> ApiResult<std::int64_t> {
        auto identity = storage::fetch_identity(c, me);
        if (!identity) return std::unexpected(identity.error());
        if (!*identity) return std::unexpected(ApiError::not_found());
        boards->identity = {(*identity)->friendly_name, (*identity)->id};
        auto regular = storage::fetch_regular_boards(c, id);
        if (!regular) return std::unexpected(regular.error());
        std::int64_t all = 0;
        for (const auto& board : *regular) {
            auto n = storage::count_board_notes(c, board.id);
            if (!n) return std::unexpected(n.error());
            all += *n;
            boards->boards.push_back({board.id, board.id.to_string(), board.name, 0, 0});
        }
        return all;
    };
    // The boards; a note's content is read from its file a slice at a time.
    reader.extra = [boards](Connection&) -> ApiResult<std::size_t> { return boards->bytes(); };
    reader.list = [boards](Connection& c, std::size_t, Listing<Note>& listing) -> ApiResult<void> {
        for (auto& b : boards->boards) {
            b.begin = listing.listed.size();
            auto read = storage::list_board_notes(c, b.uuid, listing.list_each());
            if (!read) return std::unexpected(read.error());
            b.end = listing.listed.size();
        }
        boards->exported_at = platform::format_rfc3339(platform::now_utc());
        return {};
    };
    reader.pages.fetch = [](Connection& c, std::span<const storage::Uuid> ids,
                            const storage::ListedRow&,
                            const storage::ListedRow*) -> ApiResult<ExportPages::Rows> {
        auto rows = storage::fetch_notes(c, ids);
        if (!rows) return std::unexpected(rows.error());
        return std::move(*rows);
    };
    reader.pages.payload = [](const Note& n) { return storage::listed_bytes(n); };
    auto pages = open_pages(state, caller, &admission, std::move(reader));
    if (!pages) return std::unexpected(pages.error());
    if (!*pages) return std::nullopt;
    const std::size_t whole =
        whole_budget((*pages)->size(), kLeastExportNoteBytes, (*pages)->listed_bytes());
    auto to_text = [pool = state.pool, blobs = state.blobs, boards](
                       Note& note, std::size_t at) -> ApiResult<std::optional<RecordText>> {
        if (!boards->listed(note, at)) return std::nullopt;
        return note_text(pool, *blobs, note);
    };
    using Notes = ListPieces<ExportPages, decltype(to_text)>;
    Notes notes(std::move(**pages), std::move(to_text), ListForm::json, admission.load());
    return ListAnswer{ExportPieces<Notes>(std::move(notes), std::move(boards)), whole};
}

}  // namespace kuv::api::ops
