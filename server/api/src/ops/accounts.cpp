/*
 * Creates accounts and registers further devices, and issues the signed token with which a device
 * then identifies itself. A new account is an identity, its first device and a first board,
 * written in one transaction. Open registration passes a throttle per client, closed registration
 * an invite check, and both then take the same path through create_account. Adding a device to an
 * existing identity goes through write_as on behalf of the caller. In both cases the token is
 * signed only after the rows are stored.
 */
#include "kuv/api/ops/accounts.hpp"

#include "kuv/api/device_token.hpp"
#include "kuv/api/ops/address_sketch.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid_text.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/invites.hpp"
#include "kuv/storage/query.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {
namespace {

// A clash needs another identity whose id shares its first 32 bits; one retry almost never
// happens, sixteen in a row mean something else is wrong.
constexpr int kNameAttempts = 16;

// The first 8 characters of the text form are the id's first 32 bits:
// 550e8400-e29b-41d4-a716-446655440000 gives "user-550e8400".
std::string generated_name(const platform::Uuid& id) {
    return "user-" + id.to_string().substr(0, 8);
}

}  // namespace

// All rows are written on one connection in one transaction, and commit() is reached only when
// every step succeeded. Database failures come back as internal errors.
ApiResult<Account> create_account(const storage::Pool& pool, const NewAccount& account) {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(ApiError::internal(conn.error()));
    auto tx = storage::Transaction::begin(**conn, /*immediate=*/true);
    if (!tx) return std::unexpected(ApiError::internal(tx.error()));

    std::optional<platform::Uuid> identity_id;
    // Each attempt draws a new id, because the name is derived from it and the same id would clash
    // again. Both a taken name and an insert that reports false lead to another attempt; a
    // database error ends the loop at once.
    for (int attempt = 0; attempt < kNameAttempts && !identity_id; ++attempt) {
        auto id = platform::Uuid::new_v4();
        const std::string name = generated_name(id);
        // Tested in this transaction, so that no rename to a case variant comes in between.
        auto taken = storage::friendly_name_taken(**conn, name, id.to_string());
        if (!taken) return std::unexpected(ApiError::internal(taken.error()));
        if (*taken) continue;
        auto written = storage::insert_identity(**conn, id.to_string(), name);
        if (!written) return std::unexpected(ApiError::internal(written.error()));
        if (*written) identity_id = id;
    }
    if (!identity_id)
        return std::unexpected(ApiError::internal("no free friendly name could be drawn"));
    // Optional: register_account passes nullopt, so this step is skipped for accounts created
    // there.
    if (account.public_key_x25519) {
        auto stored = storage::update_identity_public_key(**conn, *account.public_key_x25519,
                                                          identity_id->to_string());
        if (!stored) return std::unexpected(ApiError::internal(stored.error()));
    }

    // The device and the board below carry the identity's id, so they can be built only once the
    // loop has settled on one.
    storage::Device device{platform::Uuid::new_v4(),      *identity_id,
                           account.device_pub_key_x25519, account.device_pub_key_ed25519,
                           account.device_name,           platform::now_utc()};
    if (auto r = storage::insert_device(**conn, device); !r)
        return std::unexpected(ApiError::internal(r.error()));

    // Each new account starts with one board named "Notes", so there is a place for notes from the
    // beginning.
    storage::Board board{platform::Uuid::new_v4(), *identity_id, "Notes", 0, platform::now_utc()};
    if (auto r = storage::insert_board(**conn, board); !r)
        return std::unexpected(ApiError::internal(r.error()));

    if (auto r = tx->commit(); !r) return std::unexpected(ApiError::internal(r.error()));
    return Account{*identity_id, device.id};
}

// retry_after may be null and is written only when the throttle refuses; in every other outcome
// the caller's value stays untouched.
ApiResult<RegisterResponse> register_account(const AppState& state, std::string_view client,
                                             const RegisterBody& body,
                                             std::chrono::seconds* retry_after) {
    // The two modes exclude each other: with closed registration the throttle is not asked, and
    // with open registration an invite token in the body is ignored.
    if (!state.open_registration) {
        if (!body.invite_token) return std::unexpected(ApiError::forbidden("invite_required"));
        auto invite = state.pool.run(
            [&](storage::Connection& c) { return storage::fetch_invite(c, *body.invite_token); });
        // Two layers are unwrapped: the outer one is a failed lookup, an internal error, and the
        // inner one is an unknown token, which is the client's fault and forbidden.
        if (!invite) return std::unexpected(ApiError::internal(invite.error()));
        if (!*invite) return std::unexpected(ApiError::forbidden("invalid_invite"));
        if ((*invite)->revoked_at) return std::unexpected(ApiError::forbidden("invite_revoked"));
    } else if (auto wait = state.open_register_throttle->refused_for(client)) {
        if (retry_after) *retry_after = *wait;
        return std::unexpected(ApiError::rate_limited("too many registrations, try later"));
    }
    // An admitted registration counts whether or not it is stored: the counts take no refund.
    auto account = create_account(state.pool, NewAccount{"web", "", "", std::nullopt});
    if (!account) return std::unexpected(account.error());
    std::string identity_id = account->identity_id.to_string();
    std::string device_id = account->device_id.to_string();
    // Signed after the account is committed, so no token is handed out for rows that were never
    // stored.
    auto jwt = sign_device_jwt(DeviceClaims::create(device_id, identity_id), state.server_key_pem);
    if (!jwt) return std::unexpected(ApiError::internal(jwt.error().display()));
    // The id strings are moved only here, since the claims above still needed them.
    return RegisterResponse{std::move(*jwt), std::move(identity_id), std::move(device_id)};
}

// Checks run from cheap to costly: both ids are parsed, then ownership is tested, and only then is
// the database touched.
ApiResult<RegisterDeviceResponse> register_device(const AppState& state, const Caller& caller,
                                                  const RegisterDeviceBody& body) {
    auto device_id = platform::parse_uuid_text(body.device_id);
    if (!device_id) return std::unexpected(ApiError::bad_request("invalid device_id"));
    auto identity_id = platform::parse_uuid_text(body.identity_id);
    if (!identity_id) return std::unexpected(ApiError::bad_request("invalid identity_id"));
    // Compared as parsed values, so a different spelling of the same UUID does not count as
    // another identity.
    if (*identity_id != caller.identity_id)
        return std::unexpected(
            ApiError::forbidden("a device can only be registered for the caller's own identity"));
    storage::Device device{*device_id,           caller.identity_id, body.pub_key_x25519,
                           body.pub_key_ed25519, body.name,          platform::now_utc()};
    // The lambda hands a storage error on as an ApiError, and a failure from write_as ends the
    // registration before a token is signed.
    if (auto r = write_as(state, caller,
                          [&](storage::Connection& c) -> ApiResult<void> {
                              if (auto w = storage::insert_device(c, device); !w)
                                  return std::unexpected(w.error());
                              return {};
                          });
        !r)
        return std::unexpected(r.error());
    // The token names the device by the text as sent.
    auto token = sign_device_jwt(DeviceClaims::create(body.device_id, caller.identity),
                                 state.server_key_pem);
    if (!token) return std::unexpected(token.error());
    return RegisterDeviceResponse{std::move(*token)};
}

}  // namespace kuv::api::ops
