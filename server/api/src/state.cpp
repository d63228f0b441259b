#include "kuv/api/state.hpp"

#include <chrono>

#include "kuv/api/ops/address_limit.hpp"
#include "kuv/api/ops/link_throttle.hpp"

namespace kuv::api {

namespace {

platform::Ed25519PublicKey read_public_key(std::string_view pem) {
    auto key = platform::Ed25519PublicKey::from_pem(pem);
    return key ? std::move(*key) : platform::Ed25519PublicKey{};
}

}  // namespace

AppState::AppState(Options o)
    : server_key_pem(std::move(o.server_key_pem)),
      server_public_key_pem(std::move(o.server_public_key_pem)),
      server_public_key(read_public_key(server_public_key_pem)),
      device_tokens(std::make_shared<DeviceTokenCache>()),
      public_url(std::move(o.public_url)),
      pool(std::move(o.pool)),
      blobs(std::move(o.blobs)),
      events(EventChannel::create()),
      live_streams(LiveStreams::create()),
      vector_backend(vector_backend_from_env()),
      blocking(std::move(o.blocking)),
      schema_version(o.schema_version),
      identity_key(o.identity_key),
      local_identity(o.local_identity),
      link_throttle(std::make_shared<ops::LinkCodeThrottle>()),
      // At most 3,000 codes held at once (600 a minute, 300 s each), so a new session still finds
      // a free code however many addresses open them; 10 a minute per address.
      link_init_throttle(std::make_shared<ops::LinkCodeThrottle>(
          ops::LinkCodeThrottle::Limits{.per_client = 10,
                                        .total = 600,
                                        .window = std::chrono::seconds(60),
                                        .max_clients = 1024})),
      oauth_register_throttle(std::make_shared<ops::AddressLimit>(o.client_registrations)),
      oauth_signer(std::move(o.oauth_signer)),
      open_registration(o.open_registration),
      legacy_device_tokens(o.legacy_device_tokens),
      answer_memory(std::make_shared<AnswerMemory>(o.answer_memory)),
      open_registration_throttle(std::make_shared<ops::AddressLimit>(o.open_registrations)),
      unused_clients(o.unused_clients) {}

void publish_event(const AppState& state, std::string_view actor, WsEvent event) {
    state.events->publish(EventEnvelope{std::string(actor), std::move(event)});
}

}  // namespace kuv::api
