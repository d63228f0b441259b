#pragma once
// Records of the note, page and journal routes: the request bodies and query records they read
// and the answers they write. The records check only the JSON kinds of their fields; what a
// value may be (a note type word, a date form, Base64 text) is the route's test.
#include <cstdint>
#include <optional>
#include <string>

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api {

// ---- notes ----

// Query of GET "/notes"; also the arguments of the note-listing MCP tool.
struct NotesQuery {
    platform::Uuid board_id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("NotesQuery", field("board_id", &NotesQuery::board_id));
    }
};

// One note as the note routes answer it; every value already in its written form.
struct NoteMetadata {
    std::string id;
    std::string note_type;
    std::string color;
    std::string board_id;
    std::int32_t position = 0;
    std::string blob_key;
    std::int64_t size = 0;
    std::string created_at;
    std::string updated_at;
    bool shared = false;  // left out while false
    std::optional<std::string> snippet;
    bool encrypted = false;
    std::int32_t schema_version = 0;
    std::optional<std::string> title_b64;
    bool is_journal = false;  // left out while false
    std::optional<std::string> journal_date;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "NoteMetadata", field("id", &NoteMetadata::id),
            field("note_type", &NoteMetadata::note_type).doc(R"("text" | "voice" | "image")"),
            field("color", &NoteMetadata::color).long_member(),
            field("board_id", &NoteMetadata::board_id), field("position", &NoteMetadata::position),
            field("blob_key", &NoteMetadata::blob_key).long_member(),
            field("size", &NoteMetadata::size), field("created_at", &NoteMetadata::created_at),
            field("updated_at", &NoteMetadata::updated_at),
            field("shared", &NoteMetadata::shared)
                .doc("Present and true when this note has been shared with at least one identity")
                .skip_if_false(),
            field("snippet", &NoteMetadata::snippet)
                .doc("Plaintext first-line preview stored by the client at write time")
                .skip_if_absent()
                .long_member(),
            field("encrypted", &NoteMetadata::encrypted)
                .doc("True when the note blob is E2E encrypted (a DEK exists for the caller)"),
            field("schema_version", &NoteMetadata::schema_version)
                .doc("Block schema version: 0 = legacy single blob, 1 = block-structured"),
            field("title_b64", &NoteMetadata::title_b64)
                .doc("Encrypted note title (base64). None when no title is set.")
                .skip_if_absent()
                .long_member(),
            field("is_journal", &NoteMetadata::is_journal)
                .doc("True when this note belongs to the user's journal board.")
                .skip_if_false(),
            field("journal_date", &NoteMetadata::journal_date)
                .doc("Date (YYYY-MM-DD) for journal entries.")
                .skip_if_absent()
                .long_member());
    }
};

// Body of POST "/notes": a new note's metadata (its blob is uploaded separately).
struct CreateNoteBody {
    std::string note_type;
    std::optional<std::string> color;
    platform::Uuid board_id;
    std::optional<std::int32_t> position;
    std::string blob_key;
    std::int64_t size = 0;
    std::optional<std::string> snippet;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "CreateNoteBody",
            field("note_type", &CreateNoteBody::note_type).doc(R"("text" | "voice" | "image")"),
            field("color", &CreateNoteBody::color), field("board_id", &CreateNoteBody::board_id),
            field("position", &CreateNoteBody::position),
            field("blob_key", &CreateNoteBody::blob_key), field("size", &CreateNoteBody::size),
            field("snippet", &CreateNoteBody::snippet)
                .doc("Plaintext first-line preview (client-side excerpt, max ~80 chars)"));
    }
};

// Body of PATCH "/notes/:id"; a none field leaves its value unchanged.
struct PatchNoteBody {
    std::optional<std::int32_t> position;
    std::optional<std::string> color;
    std::optional<std::string> snippet;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("PatchNoteBody", field("position", &PatchNoteBody::position),
                      field("color", &PatchNoteBody::color),
                      field("snippet", &PatchNoteBody::snippet));
    }
};

// Body of PATCH "/notes/:id/title"; a none title clears it.
struct PatchTitleBody {
    std::optional<std::string> title_b64;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("PatchTitleBody", field("title_b64", &PatchTitleBody::title_b64));
    }
};

// Body of PATCH "/notes/:id/schema-version".
struct PatchSchemaVersionBody {
    std::int32_t schema_version = 0;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("PatchSchemaVersionBody",
                      field("schema_version", &PatchSchemaVersionBody::schema_version));
    }
};

// ---- pages ----

// Body of POST "/pages".
struct CreatePageBody {
    std::string title_b64;
    std::string plaintext_title_lc;
    std::optional<platform::Uuid> note_id;
    std::optional<std::string> blob_key;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("CreatePageBody", field("title_b64", &CreatePageBody::title_b64),
                      field("plaintext_title_lc", &CreatePageBody::plaintext_title_lc),
                      field("note_id", &CreatePageBody::note_id),
                      field("blob_key", &CreatePageBody::blob_key));
    }
};

// Answer of POST "/pages".
struct CreatePageResponse {
    std::string note_id;
    std::string board_id;
    bool created = false;
    std::uint64_t reconciled = 0;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("CreatePageResponse", field("note_id", &CreatePageResponse::note_id),
                      field("board_id", &CreatePageResponse::board_id),
                      field("created", &CreatePageResponse::created),
                      field("reconciled", &CreatePageResponse::reconciled));
    }
};

// Body of POST "/links/reconcile-title".
struct ReconcileTitleBody {
    std::string title;
    platform::Uuid note_id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ReconcileTitleBody", field("title", &ReconcileTitleBody::title),
                      field("note_id", &ReconcileTitleBody::note_id));
    }
};

// Element of the answer of GET "/notes/titles"; `title_b64` is written null when there is none.
struct TitleRow {
    std::string id;
    std::string board_id;
    std::optional<std::string> title_b64;
    std::string updated_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("TitleRow", field("id", &TitleRow::id),
                      field("board_id", &TitleRow::board_id),
                      field("title_b64", &TitleRow::title_b64).long_member(),
                      field("updated_at", &TitleRow::updated_at));
    }
};

// ---- journal ----

// Body of POST "/journal": the day as "YYYY-MM-DD" (the route tests the form).
struct OpenJournalBody {
    std::string date;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("OpenJournalBody", field("date", &OpenJournalBody::date));
    }
};

// Query of GET "/journal"; `since` is taken as text and parsed by the route.
struct ListJournalQuery {
    std::optional<std::string> since;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ListJournalQuery", field("since", &ListJournalQuery::since));
    }
};

// One journal note: the answer of POST "/journal" and an element of GET "/journal".
struct JournalNoteResponse {
    std::string note_id;
    std::string board_id;
    std::string journal_date;
    bool created = false;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("JournalNoteResponse", field("note_id", &JournalNoteResponse::note_id),
                      field("board_id", &JournalNoteResponse::board_id),
                      field("journal_date", &JournalNoteResponse::journal_date),
                      field("created", &JournalNoteResponse::created));
    }
};

}  // namespace kuv::api
