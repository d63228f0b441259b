/*
 * Stands in for the real operations so that tests can drive the MCP layer without storage. Each
 * operation first adds to a shared call count, then returns a fixed record, an empty result or a
 * fixed error, whoever the caller is. Tests steer a few answers through public fields, which have
 * to be set before the call that reads them. Lists are handed over as a generator that yields JSON
 * text piece by piece and can be told to fail midway.
 */
#pragma once
// Operations that answer fixed records and count their calls, for the MCP layer's own tests.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/mcp/ops.hpp"
#include "kuv/platform/json/indented_pieces.hpp"

namespace kuv::mcp::testing {

inline constexpr const char* kNoteId = "6f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55";

// The text of `records` as a list tool gives it, in pieces of a few KB; after `fails_after` pieces
// the next fails as a busy database does.
template <class T>
ListText list_of(std::vector<T> records, std::optional<std::size_t> fails_after = {}) {
    return ListText{
        [text = json::IndentedStringPieces<std::vector<T>>(std::move(records)), fails_after,
         made = std::size_t{0}](std::string& out) mutable -> McpResult<bool> {
            // The count rises only when a failure is asked for. With `fails_after` 10, pieces 0 to
            // 9 are made and the next call fails, as does each one after it; with 0 the very first
            // fails. A list that ends sooner never reaches the error.
            if (fails_after && made++ >= *fails_after)
                return std::unexpected(McpError::other("storage: database is busy"));
            return text.next(out, 4096);
        },
        api::kWholeAnswer};
}

class FakeOps : public McpOps {
  public:
    // Mutable because the operations are const. It rises before any outcome is chosen, so refused
    // calls count as well, and a test can tell whether a request reached the operations at all.
    mutable std::atomic<int> calls{0};
    // Holds the bytes of the latest upload only, as each call overwrites the one before.
    mutable platform::Bytes uploaded;
    // What `download_audio` returns, copied on each call; empty until a test fills it.
    platform::Bytes audio;

    McpResult<std::vector<api::SuggestionHit>> search(const Ctx&, std::string_view,
                                                      std::uint64_t) const override {
        ++calls;
        return std::unexpected(McpError::invalid_argument("search is not available"));
    }
    McpResult<api::NoteMetadata> get_note(const Ctx&, const platform::Uuid& id) const override {
        ++calls;
        // Only the one fixed id exists. Comparing the text form works because `to_string` gives
        // lowercase with hyphens, as `kNoteId` is written.
        if (id.to_string() != kNoteId) return std::unexpected(McpError::other("note not found"));
        api::NoteMetadata m;
        m.id = kNoteId;
        m.note_type = "text";
        m.color = "#fff";
        m.board_id = kNoteId;
        m.created_at = m.updated_at = "2024-01-01T00:00:00+00:00";
        return m;
    }
    McpResult<void> delete_note(const Ctx&, const platform::Uuid&) const override {
        ++calls;
        return {};
    }
    McpResult<ListText> list_blocks(const Ctx&, const platform::Uuid&) const override {
        ++calls;
        api::BlockDto b;
        b.id = kNoteId;
        b.note_id = kNoteId;
        b.block_type = "text";
        b.position = 3.0;
        // Passes no failure point, so `fails_after` has no effect on blocks.
        return list_of(std::vector{b});
    }
    McpResult<api::BlockDto> append_block(const Ctx&, const platform::Uuid&,
                                          const api::CreateBlockBody&) const override {
        ++calls;
        return api::BlockDto{};
    }
    McpResult<api::BoardResponse> get_board(const Ctx&, const platform::Uuid&) const override {
        ++calls;
        api::BoardResponse b;
        b.id = kNoteId;
        b.identity_id = kNoteId;
        b.name = "Notes";
        b.created_at = "2024-01-01T00:00:00+00:00";
        return b;
    }
    McpResult<void> delete_board(const Ctx&, const platform::Uuid&) const override {
        ++calls;
        // A refusal of the unauthorized kind, whose display text gains the "unauthorized: " prefix
        // that the plain errors here do not have.
        return std::unexpected(McpError::unauthorized("not the board owner"));
    }
    McpResult<platform::Bytes> download_audio(const Ctx&, const platform::Uuid&) const override {
        ++calls;
        return audio;
    }
    McpResult<void> upload_audio(const Ctx&, const platform::Uuid&,
                                 platform::Bytes bytes) const override {
        ++calls;
        // The note id is ignored, so a test can check the bytes that arrived but not where they
        // were sent.
        uploaded = std::move(bytes);
        return {};
    }
    McpResult<api::LinkStatusResponse> link_status(const Ctx&, std::string_view) const override {
        ++calls;
        return std::unexpected(McpError::other("link session not found"));
    }
    McpResult<api::LinkInfoResponse> link_info(const Ctx&, std::string_view) const override {
        ++calls;
        return std::unexpected(McpError::other("link session not found"));
    }
    McpResult<api::DekResponse> get_dek(const Ctx&, const platform::Uuid&) const override {
        ++calls;
        return std::unexpected(McpError::other("DEK not found"));
    }
    // list_notes: `listed` notes, made a piece at a time; the piece after `fails_after` fails.
    std::size_t listed = 0;
    // Counts pieces, not notes; left empty, the list runs to its end.
    std::optional<std::size_t> fails_after;
    McpResult<ListText> list_notes(const Ctx&, const platform::Uuid&) const override {
        ++calls;
        std::vector<api::NoteMetadata> notes(listed);
        // The index as colour makes each note differ, so a lost, repeated or reordered one shows
        // in the text: with `listed` at 3 the colours are "0", "1" and "2".
        for (std::size_t i = 0; i < listed; ++i) notes[i].color = std::to_string(i);
        return list_of(std::move(notes), fails_after);
    }
    McpResult<std::vector<api::BoardResponse>> list_boards(const Ctx&) const override {
        ++calls;
        // Success with nothing in it, which is a different answer from an error.
        return std::vector<api::BoardResponse>{};
    }
    McpResult<api::JournalNoteResponse> open_today_journal(const Ctx&) const override {
        ++calls;
        return api::JournalNoteResponse{};
    }
    McpResult<std::vector<api::JournalNoteResponse>> list_journal(
        const Ctx&, platform::Timestamp) const override {
        ++calls;
        return std::vector<api::JournalNoteResponse>{};
    }
    McpResult<api::InitLinkResponse> link_init(const Ctx&) const override {
        ++calls;
        return api::InitLinkResponse{};
    }
};

}  // namespace kuv::mcp::testing
