#include "kuv/api/state.hpp"

#include <chrono>

#include "kuv/api/ops/address_limit.hpp"
#include "kuv/api/ops/link_throttle.hpp"

namespace kuv::api {

namespace {

constexpr std::size_t kRegistrationsPerAddress = 10;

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
      // A client registers once per installation: 30 an hour from one network. The rows they
      // make are bounded by the store itself (storage::UnusedClientBound), not by a count that
      // one peer could spend for everyone.
      oauth_register_throttle(std::make_shared<ops::AddressLimit>(ops::AddressLimit::Limits{
          .per_client = 30, .window = std::chrono::hours(1), .max_clients = 4096})),
      oauth_signer(std::move(o.oauth_signer)),
      open_registration(o.open_registration),
      legacy_device_tokens(o.legacy_device_tokens),
      answer_memory(std::make_shared<AnswerMemory>(o.answer_memory)),
      // 10 an hour per address (an IPv6 /64 counts as one) and no total, so that no number of
      // addresses spends what the others may; the entries of at most 16,384 addresses are kept,
      // the least recently admitted giving way to a new one, which bounds what this state holds.
      register_throttle(std::make_shared<ops::AddressLimit>(
          ops::AddressLimit::Limits{.per_client = kRegistrationsPerAddress,
                                    .window = std::chrono::hours(1),
                                    .max_clients = 16384})),
      unused_clients(o.unused_clients) {}

void publish_event(const AppState& state, std::string_view actor, WsEvent event) {
    state.events->publish(EventEnvelope{std::string(actor), std::move(event)});
}

}  // namespace kuv::api
