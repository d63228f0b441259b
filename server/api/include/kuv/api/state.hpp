#pragma once
// The application state: built once at start-up from its Options, then only read. Every member
// is const, so nothing can change it after construction; the router and the MCP sessions share
// one `std::shared_ptr<const AppState>` and every handler gets it by reference. What does change
// while serving lives behind the shared handles (pool, blob store, channel, live streams, vector
// backend, signer, token cache, throttles), each synchronised inside and safe to use from any
// thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/api/answer_memory.hpp"
#include "kuv/api/device_token.hpp"
#include "kuv/api/events.hpp"
#include "kuv/api/live_streams.hpp"
#include "kuv/api/ops/address_sketch.hpp"
#include "kuv/api/vector_backend.hpp"
#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/blob_store.hpp"
#include "kuv/storage/db/removals.hpp"
#include "kuv/storage/oauth/clients.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::auth {
class OAuthSigner;
}

namespace kuv::api {

namespace ops {
class LinkCodeThrottle;
class RemovalTurns;
}  // namespace ops

struct AppState {
    // What start-up settles; a member left out keeps the value of a state nobody configured.
    struct Options {
        storage::Pool pool{};
        std::shared_ptr<storage::BlobStore> blobs{};
        std::string server_key_pem{};
        std::string server_public_key_pem{};
        std::array<std::uint8_t, 32> identity_key{};
        std::string public_url = "http://127.0.0.1:3000";
        std::int64_t schema_version = 0;
        std::shared_ptr<platform::BlockingPool> blocking{};
        std::optional<platform::Uuid> local_identity{};
        std::shared_ptr<const auth::OAuthSigner> oauth_signer{};
        bool open_registration = false;
        bool legacy_device_tokens = false;
        // The answer memory's budget, the bound of unused OAuth clients and the throttles' limits
        // (kuv/platform/limits.hpp).
        platform::Limits limits{};
    };

    // Takes the options, reads the public key once, makes the channel (with no receiver yet),
    // the token cache and the throttles, and picks the vector backend from the environment.
    explicit AppState(Options options);

    const std::string server_key_pem;         // signs device tokens
    const std::string server_public_key_pem;  // verifies them
    // The same key read once, so that checking a token parses no key text; empty when the text
    // is not an Ed25519 public key (every device token is then refused).
    const platform::Ed25519PublicKey server_public_key;
    // Device tokens already verified with that key.
    const std::shared_ptr<DeviceTokenCache> device_tokens;
    const std::string public_url;
    const storage::Pool pool;
    const std::shared_ptr<storage::BlobStore> blobs;
    const std::shared_ptr<EventChannel> events;
    // The streams open with each device's credentials, which its deletion ends.
    const std::shared_ptr<LiveStreams> live_streams;
    const std::shared_ptr<VectorBackend> vector_backend;
    // The server's pool for blocking work, where a read begun in place on a connection's thread
    // goes when it would wait. Without one such work runs where it is called.
    const std::shared_ptr<platform::BlockingPool> blocking;
    const std::int64_t schema_version;
    const std::array<std::uint8_t, 32> identity_key;
    // The identity the first-run bootstrap made, the only one served `identity_key`; none when
    // the data directory does not record one.
    const std::optional<platform::Uuid> local_identity;
    // Misses of lookups by pairing code.
    const std::shared_ptr<ops::LinkCodeThrottle> link_miss_throttle;
    // New link sessions per client address: each holds one of the 10,000 codes for 300 seconds.
    const std::shared_ptr<ops::LinkCodeThrottle> link_start_throttle;
    // OAuth client registrations per client address and network.
    const std::shared_ptr<ops::AddressSketch> client_register_throttle;
    const std::shared_ptr<const auth::OAuthSigner> oauth_signer;
    const bool open_registration;
    const bool legacy_device_tokens;
    // Rows of long answers held until their readers take them, for all connections together.
    const std::shared_ptr<AnswerMemory> answer_memory;
    // Open registrations per client address and network: each makes an identity, a device and
    // a board.
    const std::shared_ptr<ops::AddressSketch> open_register_throttle;
    const storage::UnusedClientBound unused_clients;
    // How the later steps of a deletion are cut, and how long a removal left for later waits
    // before its next try, at first and at most (ops/removals.hpp).
    const storage::RemovalSteps removal_steps;
    const std::chrono::milliseconds removal_retry;
    const std::chrono::milliseconds removal_retry_most;
    // The turns of every caller's removals: one step at a time for the whole database.
    const std::shared_ptr<ops::RemovalTurns> removal_turns;
};

// Hands one event to the channel, with who may read it (one read of the database when another
// identity listens; ops/event_visibility.hpp); nobody listening is not a failure.
void publish_event(const AppState& state, std::string_view actor, WsEvent event);

}  // namespace kuv::api
