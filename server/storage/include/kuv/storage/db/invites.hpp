#pragma once
// Invite tokens: created by an identity so that someone else may register; valid until their
// creator revokes them, and never deleted. Times are held as the stored text. No access checks;
// safe to call from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/query.hpp"

namespace kuv::storage {

struct InviteToken {
    std::string token;
    std::string created_by;
    std::string label;
    std::string created_at;
    std::optional<std::string> revoked_at;  // absent while the invite is valid
};

// Stores the invite with the current time and gives the record as stored. A caller without a
// label passes the empty text. A token that already exists fails on the primary key.
Result<InviteToken> insert_invite(Connection& conn, std::string_view token,
                                  std::string_view created_by, std::string_view label);
// Every invite of that creator, revoked ones included, newest first.
Result<std::vector<InviteToken>> fetch_created_invites(Connection& conn,
                                                       std::string_view created_by);
// Exact match; a revoked invite is returned with its revoked_at.
Result<std::optional<InviteToken>> fetch_invite(Connection& conn, std::string_view token);
// One conditional update: true when the creator's still valid invite was revoked now; false for
// an unknown token, another creator's token, or one already revoked (left unchanged).
Result<bool> revoke_invite_token(Connection& conn, std::string_view token,
                                 std::string_view created_by);

}  // namespace kuv::storage
