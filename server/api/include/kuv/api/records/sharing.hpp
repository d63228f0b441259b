#pragma once
// Records of note and board sharing and of the wrapped keys that go with shares. Every field is
// text: identifiers and times as stored, keys as hexadecimal. The records take any text; what a
// target, a permission word or a hexadecimal key may be is the sharing routes' test.
#include <optional>
#include <string>

#include "kuv/platform/json/describe.hpp"

namespace kuv::api {

// Body of POST "/notes/:id/shares".
struct ShareBody {
    std::string target;
    std::optional<std::string> encrypted_dek_for_recipient;
    std::optional<std::string> permission;  // none: the route stores "read"

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "ShareBody",
            field("target", &ShareBody::target).doc("Target identity UUID or friendly name"),
            field("encrypted_dek_for_recipient", &ShareBody::encrypted_dek_for_recipient)
                .doc("Hex-encoded DEK re-encrypted for the recipient with ECDH(owner_priv, "
                     "recipient_pub)→HKDF"),
            field("permission", &ShareBody::permission)
                .doc(
                    R"(Permission level granted to the recipient: "read" | "write" | "delete" (default: "read"))"));
    }
};

// Body of POST "/boards/:id/shares".
struct ShareBoardBody {
    std::string target;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "ShareBoardBody",
            field("target", &ShareBoardBody::target).doc("Target identity UUID or friendly name"));
    }
};

// Body of PUT "/notes/:id/dek" and PUT "/notes/:id/deks/:identity_id".
struct PutDekBody {
    std::string encrypted_dek;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("PutDekBody", field("encrypted_dek", &PutDekBody::encrypted_dek)
                                        .doc("Hex-encoded encrypted DEK (nonce || ciphertext)"));
    }
};

// Body of PUT "/boards/:id/keys/:identity_id".
struct PutBekBody {
    std::string encrypted_bek;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("PutBekBody",
                      field("encrypted_bek", &PutBekBody::encrypted_bek)
                          .doc("Hex-encoded BEK encrypted for the recipient with ECDH(owner_priv, "
                               "recipient_pub)→HKDF→AES-GCM"));
    }
};

// Element of the answer of GET "/notes/:id/shares".
struct ShareEntry {
    std::string shared_with_id;
    std::optional<std::string> shared_with_name;  // null when no such identity is known
    std::string created_at;
    std::string permission;
    std::optional<std::string> public_key_x25519;  // left out when the recipient has none

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "ShareEntry", field("shared_with_id", &ShareEntry::shared_with_id),
            field("shared_with_name", &ShareEntry::shared_with_name),
            field("created_at", &ShareEntry::created_at),
            field("permission", &ShareEntry::permission)
                .doc(R"(Permission level: "read" | "write" | "delete")"),
            field("public_key_x25519", &ShareEntry::public_key_x25519)
                .doc("Hex-encoded X25519 public key of the recipient (needed by owner for DEK "
                     "rotation)")
                .skip_if_absent());
    }
};

// Element of the answer of GET "/notes/shared".
struct SharedNoteEntry {
    std::string note_id;
    std::string note_type;
    std::string board_id;
    std::string owner_identity_id;
    std::optional<std::string> owner_friendly_name;  // null when no such identity is known
    std::optional<std::string> snippet;              // left out when none was stored

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "SharedNoteEntry", field("note_id", &SharedNoteEntry::note_id),
            field("note_type", &SharedNoteEntry::note_type),
            field("board_id", &SharedNoteEntry::board_id),
            field("owner_identity_id", &SharedNoteEntry::owner_identity_id),
            field("owner_friendly_name", &SharedNoteEntry::owner_friendly_name),
            field("snippet", &SharedNoteEntry::snippet)
                .doc("Plaintext snippet stored by the owner (may be absent for old notes)")
                .skip_if_absent());
    }
};

// Answer of GET "/notes/:id/dek", and of the MCP operation that hands out a note's key.
struct DekResponse {
    std::string encrypted_dek;
    std::optional<std::string> owner_pubkey_x25519;  // left out when the owner has none

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("DekResponse",
                      field("encrypted_dek", &DekResponse::encrypted_dek)
                          .doc("Hex-encoded encrypted DEK (nonce || ciphertext)"),
                      field("owner_pubkey_x25519", &DekResponse::owner_pubkey_x25519)
                          .doc("Hex-encoded X25519 public key of the note owner (needed by "
                               "recipient to derive wrap key)")
                          .skip_if_absent());
    }
};

// Answer of GET "/boards/:id/key".
struct GetBekResponse {
    std::string encrypted_bek;
    std::optional<std::string> owner_pubkey_x25519;  // left out when the owner has none

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "GetBekResponse",
            field("encrypted_bek", &GetBekResponse::encrypted_bek).doc("Hex-encoded encrypted BEK"),
            field("owner_pubkey_x25519", &GetBekResponse::owner_pubkey_x25519)
                .doc("Hex-encoded X25519 public key of the board owner (needed to "
                     "derive the ECDH wrap key)")
                .skip_if_absent());
    }
};

// Element of the answer of GET "/boards/:id/shares".
struct BoardShareResponse {
    std::string shared_with_id;
    std::optional<std::string> shared_with_name;  // null when no such identity is known
    std::string created_at;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("BoardShareResponse",
                      field("shared_with_id", &BoardShareResponse::shared_with_id),
                      field("shared_with_name", &BoardShareResponse::shared_with_name),
                      field("created_at", &BoardShareResponse::created_at));
    }
};

// Answer of POST "/boards/:id/shares": the member as stored, and "shared".
struct ShareBoardResponse {
    std::string shared_with_id;
    std::string status;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("ShareBoardResponse",
                      field("shared_with_id", &ShareBoardResponse::shared_with_id),
                      field("status", &ShareBoardResponse::status));
    }
};

// Element of the answer of GET "/boards/shared".
struct SharedBoardResponse {
    std::string board_id;
    std::string board_name;
    std::string owner_identity_id;
    std::optional<std::string> owner_friendly_name;  // null when no such identity is known

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("SharedBoardResponse", field("board_id", &SharedBoardResponse::board_id),
                      field("board_name", &SharedBoardResponse::board_name),
                      field("owner_identity_id", &SharedBoardResponse::owner_identity_id),
                      field("owner_friendly_name", &SharedBoardResponse::owner_friendly_name));
    }
};

}  // namespace kuv::api
