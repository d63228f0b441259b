#include "kuv/api/ops/identity.hpp"

#include "kuv/api/ops/friendly_name.hpp"
#include "kuv/api/ops/removals.hpp"
#include "kuv/platform/encoding.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {

std::optional<std::string> public_key_hex(const storage::Identity& identity) {
    if (!identity.public_key_x25519) return std::nullopt;
    return platform::hex_encode(*identity.public_key_x25519);
}

IdentityResponse identity_response(const storage::Identity& identity) {
    return IdentityResponse{identity.id, identity.friendly_name, public_key_hex(identity)};
}

ApiResult<IdentityResponse> get_me(const AppState& state, const Caller& caller) {
    auto row = state.pool.run(
        [&](storage::Connection& c) { return storage::fetch_identity(c, caller.identity); });
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(ApiError::not_found());
    return identity_response(**row);
}

ApiResult<IdentityResponse> update_me(const AppState& state, const Caller& caller,
                                      std::string_view friendly_name) {
    auto name = checked_friendly_name(friendly_name);
    if (!name) return std::unexpected(name.error());
    // The test and the write in one IMMEDIATE transaction: two identities that take names equal
    // under LOWER at the same moment cannot both pass the test.
    return write_as(state, caller, [&](storage::Connection& c) -> ApiResult<IdentityResponse> {
        // The identity's own row is no clash, so it may change the case of its own name.
        auto taken = storage::friendly_name_taken(c, *name, caller.identity);
        if (!taken) return std::unexpected(taken.error());
        if (*taken) return std::unexpected(ApiError::bad_request("friendly_name already taken"));
        auto changed = storage::update_friendly_name(c, *name, caller.identity);
        if (!changed) return std::unexpected(changed.error());
        if (*changed == 0) {
            // An authenticated caller without a row (its identity was made elsewhere) gets one.
            if (auto r = storage::insert_identity(c, caller.identity, *name); !r)
                return std::unexpected(r.error());
        }
        auto row = storage::fetch_identity(c, caller.identity);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::unexpected(ApiError::not_found());
        IdentityResponse r = identity_response(**row);
        r.friendly_name = *name;
        return r;
    });
}

ApiResult<void> set_pubkey(const AppState& state, const Caller& caller, std::string_view hex) {
    auto key = platform::hex_decode(hex);
    if (!key)
        return std::unexpected(ApiError::bad_request("public_key_x25519 must be hex-encoded"));
    if (key->size() != 32)
        return std::unexpected(ApiError::bad_request("public_key_x25519 must be 32 bytes"));
    return write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        auto stored = storage::update_identity_public_key(c, *key, caller.identity);
        if (!stored) return std::unexpected(stored.error());
        // Answering success would tell the client a key is registered that nobody can find.
        if (!*stored) return std::unexpected(ApiError::not_found());
        return {};
    });
}

ApiResult<PrivkeyResponse> get_privkey(const AppState& state, const Caller& caller) {
    if (!state.local_identity || *state.local_identity != caller.identity_id)
        return std::unexpected(
            ApiError::forbidden("the server's private key is only served to its local identity"));
    return PrivkeyResponse{platform::hex_encode(state.identity_key)};
}

// The purge seals the identity's boards and deletes its devices and row in one short
// transaction; what the boards hold is then removed in steps that others' requests go between.
ApiResult<void> delete_identity(const AppState& state, const Caller& caller) {
    auto boards =
        write_as(state, caller, [&](storage::Connection& c) -> ApiResult<std::vector<std::string>> {
            auto purged = storage::purge_identity(c, caller.identity);
            if (!purged) return std::unexpected(purged.error());
            return std::move(*purged);
        });
    if (!boards) return std::unexpected(boards.error());
    // Every device of the identity is gone: so are the streams they opened, before the answer.
    state.live_streams->end_identity(caller.identity_id, "identity deleted");
    finish_removals_later(state, "identity:" + caller.identity, std::move(*boards));
    return {};
}

ApiResult<std::vector<IdentityResponse>> recent_contacts(const AppState& state,
                                                         const Caller& caller) {
    auto rows = state.pool.run(
        [&](storage::Connection& c) { return storage::fetch_recent_contacts(c, caller.identity); });
    if (!rows) return std::unexpected(rows.error());
    std::vector<IdentityResponse> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) out.push_back(identity_response(row));
    return out;
}

ApiResult<IdentityResponse> lookup_by_name(const AppState& state, std::string_view name) {
    auto row = state.pool.run(
        [&](storage::Connection& c) { return storage::find_identity_by_name(c, name); });
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(ApiError::not_found());
    return identity_response(**row);
}

}  // namespace kuv::api::ops
