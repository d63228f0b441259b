/*
 * Builds the state that the request handlers share, and sends change events out through it. The
 * constructor takes over what Options carries, sizes the throttles, the event channel and the
 * answer memory from its limits, and picks the vector backend from the environment. Afterwards
 * publish_event works out who may read a change and hands event and readers to the channel, from
 * which the event sockets receive them.
 */
#include "kuv/api/state.hpp"

#include <chrono>

#include "kuv/api/ops/address_sketch.hpp"
#include "kuv/api/ops/event_visibility.hpp"
#include "kuv/api/ops/link_throttle.hpp"
#include "ops/removal_turns.hpp"

namespace kuv::api {

namespace {

// A PEM that does not parse gives a default-constructed key instead of an error, so building the
// state does not stop here.
platform::Ed25519PublicKey read_public_key(std::string_view pem) {
    auto key = platform::Ed25519PublicKey::from_pem(pem);
    return key ? std::move(*key) : platform::Ed25519PublicKey{};
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// server_public_key is parsed from the member server_public_key_pem, whose text has been moved out
// of the options, so the PEM must stay declared before the key. The limits are read throughout and
// so are never moved from. One setting, register_network_share, feeds all four throttles, so
// changing it shifts them together. The vector backend is chosen once, here: a later change of
// RUVECTOR_BIN has no effect on this state.
AppState::AppState(Options o)
    : server_key_pem(std::move(o.server_key_pem)),
      server_public_key_pem(std::move(o.server_public_key_pem)),
      server_public_key(read_public_key(server_public_key_pem)),
      device_tokens(std::make_shared<DeviceTokenCache>()),
      public_url(std::move(o.public_url)),
      pool(std::move(o.pool)),
      blobs(std::move(o.blobs)),
      events(EventChannel::create(o.limits.event_streams_per_identity)),
      live_streams(LiveStreams::create()),
      vector_backend(vector_backend_from_env()),
      blocking(std::move(o.blocking)),
      schema_version(o.schema_version),
      identity_key(o.identity_key),
      local_identity(o.local_identity),
      link_miss_throttle(std::make_shared<ops::LinkCodeThrottle>(
          ops::LinkCodeThrottle::Limits{.per_client = o.limits.link_miss_per_address,
                                        .total = o.limits.link_miss_total,
                                        .window = std::chrono::seconds(o.limits.link_miss_window_s),
                                        .max_clients = o.limits.link_miss_addresses,
                                        .network_share = o.limits.register_network_share})),
      link_start_throttle(std::make_shared<ops::LinkCodeThrottle>(ops::LinkCodeThrottle::Limits{
          .per_client = o.limits.link_start_per_address,
          .total = o.limits.link_start_total,
          .window = std::chrono::seconds(o.limits.link_start_window_s),
          .max_clients = o.limits.link_start_addresses,
          .network_share = o.limits.register_network_share})),
      // The rows registrations make are bounded by the store itself (storage::UnusedClientBound),
      // not by a count that one peer could spend for everyone.
      client_register_throttle(std::make_shared<ops::AddressSketch>(ops::AddressSketch::Limits{
          .per_address = o.limits.client_register_per_address,
          .window = std::chrono::seconds(o.limits.client_register_window_s),
          .counters = o.limits.client_register_counters,
          .network_share = o.limits.register_network_share})),
      oauth_signer(std::move(o.oauth_signer)),
      open_registration(o.open_registration),
      legacy_device_tokens(o.legacy_device_tokens),
      answer_memory(
          std::make_shared<AnswerMemory>(AnswerMemory::Limits{.total = o.limits.answer_memory,
                                                              .share = o.limits.answer_share,
                                                              .kept = o.limits.answer_kept,
                                                              .floor = o.limits.answer_floor})),
      // No total, so that no number of addresses spends what the others may.
      open_register_throttle(std::make_shared<ops::AddressSketch>(ops::AddressSketch::Limits{
          .per_address = o.limits.open_register_per_address,
          .window = std::chrono::seconds(o.limits.open_register_window_s),
          .counters = o.limits.open_register_counters,
          .network_share = o.limits.register_network_share})),
      unused_clients{.max_unused = o.limits.unused_clients,
                     .lifetime = std::chrono::seconds(o.limits.unused_client_lifetime_s)},
      removal_steps{.notes = o.limits.removal_batch,
                    .pages = static_cast<std::int64_t>(o.limits.removal_step_pages)},
      removal_retry(o.limits.removal_retry_ms),
      removal_retry_most(o.limits.removal_retry_most_ms),
      removal_turns(std::make_shared<ops::RemovalTurns>()) {}

// Must be called on the thread that made the change, once per change, with the actor being the
// identity that caused it.
void publish_event(const AppState& state, std::string_view actor, WsEvent event) {
    // Decided here, once for every reader, on the thread of the change (a pool task of the
    // caller), so that what it costs counts against that caller; with nobody else listening
    // there is nothing to decide.
    std::vector<std::string> readers;
    // When only the actor's own streams are open, the readers stay empty and the lookup is saved,
    // but the event is still published below.
    if (state.events->others_listen(actor)) readers = ops::event_readers(state, event);
    // The event is moved away here, so the readers must be worked out before this line; the other
    // way round they would be decided from a moved-from event. The actor is copied into the
    // envelope because the view may not outlive this call, while an envelope can wait for slow
    // readers.
    state.events->publish(EventEnvelope{std::string(actor), std::move(event)}, std::move(readers));
}

}  // namespace kuv::api
