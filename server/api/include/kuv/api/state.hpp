#pragma once
// The application state: built once at start-up, then only read. Every handler gets it by
// reference; the handles inside (pool, blob store, channel, vector backend, signer) are shared and
// safe to use from any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/api/device_token.hpp"
#include "kuv/api/events.hpp"
#include "kuv/api/vector_backend.hpp"
#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/blob_store.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::auth {
class OAuthSigner;
}

namespace kuv::api {

namespace ops {
class LinkCodeThrottle;
}

struct AppState {
    std::string server_key_pem;         // signs device tokens
    std::string server_public_key_pem;  // verifies them
    // The same key read once, so that checking a token parses no key text; empty when the text
    // is not an Ed25519 public key (every device token is then refused).
    platform::Ed25519PublicKey server_public_key;
    // Device tokens already verified with that key, shared by every copy.
    std::shared_ptr<DeviceTokenCache> device_tokens;
    std::string public_url = "http://127.0.0.1:3000";
    storage::Pool pool;
    std::shared_ptr<storage::BlobStore> blobs;
    std::shared_ptr<EventChannel> events;
    std::shared_ptr<VectorBackend> vector_backend;
    // The server's pool for blocking work, for what runs outside a handler (the event stream's
    // permission checks); start-up sets it. Without one such work runs where it is called.
    std::shared_ptr<platform::BlockingPool> blocking;
    std::int64_t schema_version = 0;
    std::array<std::uint8_t, 32> identity_key{};
    // The identity the first-run bootstrap made, the only one served `identity_key`; none when
    // the data directory does not record one.
    std::optional<platform::Uuid> local_identity;
    // Misses of lookups by pairing code, shared by every copy.
    std::shared_ptr<ops::LinkCodeThrottle> link_throttle;
    // New link sessions per client address: each holds one of the 10,000 codes for 300 seconds.
    std::shared_ptr<ops::LinkCodeThrottle> link_init_throttle;
    // OAuth client registrations per client address: each is a row kept for good.
    std::shared_ptr<ops::LinkCodeThrottle> oauth_register_throttle;
    std::shared_ptr<const auth::OAuthSigner> oauth_signer;
    bool open_registration = false;
    bool legacy_device_tokens = false;

    // Makes the channel (with no receiver yet) and picks the vector backend from the environment.
    static AppState create(storage::Pool pool, std::shared_ptr<storage::BlobStore> blobs,
                           std::string server_key_pem, std::string server_public_key_pem,
                           const std::array<std::uint8_t, 32>& identity_key);
    AppState with_oauth(std::shared_ptr<const auth::OAuthSigner> signer) const;
    AppState with_public_url(std::string url) const;
};

// Hands one event to the channel without waiting; nobody listening is not a failure.
void publish_event(const AppState& state, std::string_view actor, WsEvent event);

}  // namespace kuv::api
