/*
 * Each record is a plain aggregate whose constexpr describe() ties JSON names to member pointers.
 * Reading and schema building both walk that one list, so a new argument needs a member and a
 * field entry and no other code. The order of entries decides which missing field is reported
 * first, while given values are read in name order. The records hold values only and check nothing
 * beyond the types of their members.
 */
#pragma once
// The argument records of the MCP tools, each declared once (kuv/platform/json/describe.hpp):
// the declaration gives the reader of a tool call's "arguments" (args_reader.hpp) and the JSON
// Schema the catalogue advertises (args_schema.hpp). A member's ".doc" is its schema
// description; a member marked ".defaulted()" may be left out and keeps its initial value.
#include <cstdint>
#include <string>

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/protocol/mcp/args_reader.hpp"
#include "kuv/protocol/mcp/args_schema.hpp"

namespace kuv::protocol::mcp {

struct SearchArgs {
    std::string query;
    // This initial value is both what a call without "limit" gets and the "default" in the schema.
    // The description below repeats the 20 by hand, so the two must change together.
    std::uint64_t limit = 20;

    static constexpr auto describe() {
        using namespace kuv::json;
        // The name given here becomes the "title" of the root schema.
        return record("SearchArgs",
                      field("query", &SearchArgs::query).doc("The search query string."),
                      field("limit", &SearchArgs::limit)
                          .doc("Maximum number of results to return. Defaults to 20.")
                          .defaulted());
    }
};

struct GetNoteArgs {
    // The member's type chooses the checks: a Uuid is advertised as a string of format "uuid", and
    // text that does not parse as one ends the read with an error.
    platform::Uuid id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("GetNoteArgs",
                      field("id", &GetNoteArgs::id).doc("The UUID of the note to retrieve."));
    }
};

// It has the shape of GetNoteArgs but stays a type of its own, so that its schema carries its own
// title and description.
struct DeleteNoteArgs {
    platform::Uuid id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("DeleteNoteArgs",
                      field("id", &DeleteNoteArgs::id).doc("The UUID of the note to delete."));
    }
};

struct ListBlocksArgs {
    platform::Uuid note_id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ListBlocksArgs", field("note_id", &ListBlocksArgs::note_id)
                                            .doc("The UUID of the note whose blocks to list."));
    }
};

struct AppendBlockArgs {
    platform::Uuid note_id;
    // Holds the Base64 text as it was sent; reading the record does not decode it.
    std::string content_b64;
    // Free text: the values in the description are examples, and the record does not hold a call
    // to them.
    std::string block_type;

    static constexpr auto describe() {
        using namespace kuv::json;
        // An empty call is told that `note_id` is missing, the first entry here. If both note_id
        // and block_type hold the number 5, the error is about block_type, which comes first by
        // name.
        return record("AppendBlockArgs",
                      field("note_id", &AppendBlockArgs::note_id)
                          .doc("The UUID of the note to append a block to."),
                      field("content_b64", &AppendBlockArgs::content_b64)
                          .doc("Base64-encoded block content."),
                      field("block_type", &AppendBlockArgs::block_type)
                          .doc(R"(Block type, e.g. "text", "heading", "code".)"));
    }
};

struct GetBoardArgs {
    platform::Uuid id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("GetBoardArgs",
                      field("id", &GetBoardArgs::id).doc("The UUID of the board to retrieve."));
    }
};

struct DeleteBoardArgs {
    platform::Uuid id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("DeleteBoardArgs",
                      field("id", &DeleteBoardArgs::id).doc("The UUID of the board to delete."));
    }
};

struct DownloadAudioArgs {
    platform::Uuid note_id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("DownloadAudioArgs",
                      field("note_id", &DownloadAudioArgs::note_id)
                          .doc("UUID of the note whose audio blob to download."));
    }
};

struct UploadAudioArgs {
    platform::Uuid note_id;
    // Still encoded, like content_b64 above; whoever uses the record has to decode it.
    std::string bytes_b64;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "UploadAudioArgs",
            field("note_id", &UploadAudioArgs::note_id)
                .doc("UUID of the note to attach the audio blob to."),
            field("bytes_b64", &UploadAudioArgs::bytes_b64).doc("Base64-encoded audio bytes."));
    }
};

// Shared so that both link tools describe the code alike. It is only a description: the four
// digits are not enforced by the records, whose code is a plain string.
inline constexpr std::string_view kPinCodeDoc = "The 4-digit PIN code from the linking flow.";

struct LinkStatusArgs {
    std::string code;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("LinkStatusArgs", field("code", &LinkStatusArgs::code).doc(kPinCodeDoc));
    }
};

struct LinkInfoArgs {
    std::string code;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("LinkInfoArgs", field("code", &LinkInfoArgs::code).doc(kPinCodeDoc));
    }
};

struct GetDekArgs {
    platform::Uuid note_id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "GetDekArgs",
            field("note_id", &GetDekArgs::note_id).doc("UUID of the note whose DEK to retrieve."));
    }
};

// The board id the REST notes listing takes from its query, here as a tool argument.
struct ListNotesArgs {
    // Required, as it is not marked defaulted: a call without it fails with "missing field
    // `board_id`".
    platform::Uuid board_id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ListNotesArgs", field("board_id", &ListNotesArgs::board_id)
                                           .doc("The UUID of the board whose notes to list."));
    }
};

}  // namespace kuv::protocol::mcp
