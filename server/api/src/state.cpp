#include "kuv/api/state.hpp"

#include <chrono>

#include "kuv/api/ops/link_throttle.hpp"

namespace kuv::api {

AppState AppState::create(storage::Pool pool, std::shared_ptr<storage::BlobStore> blobs,
                          std::string server_key_pem, std::string server_public_key_pem,
                          const std::array<std::uint8_t, 32>& identity_key) {
    AppState s;
    s.events = EventChannel::create();
    s.pool = std::move(pool);
    s.blobs = std::move(blobs);
    s.vector_backend = vector_backend_from_env();
    s.server_key_pem = std::move(server_key_pem);
    s.server_public_key_pem = std::move(server_public_key_pem);
    if (auto key = platform::Ed25519PublicKey::from_pem(s.server_public_key_pem)) {
        s.server_public_key = std::move(*key);
    }
    s.device_tokens = std::make_shared<DeviceTokenCache>();
    s.identity_key = identity_key;
    s.link_throttle = std::make_shared<ops::LinkCodeThrottle>();
    // At most 3,000 codes held at once (600 a minute, 300 s each), so a new session still finds
    // a free code however many addresses open them; 10 a minute per address.
    s.link_init_throttle = std::make_shared<ops::LinkCodeThrottle>(ops::LinkCodeThrottle::Limits{
        .per_client = 10, .total = 600, .window = std::chrono::seconds(60), .max_clients = 1024});
    // A client registers once per installation; these bound how fast anonymous registrations can
    // grow the database (at most 300 rows of at most ~25 kB an hour, 30 from one network).
    s.oauth_register_throttle =
        std::make_shared<ops::LinkCodeThrottle>(ops::LinkCodeThrottle::Limits{
            .per_client = 30, .total = 300, .window = std::chrono::hours(1), .max_clients = 1024});
    return s;
}

AppState AppState::with_oauth(std::shared_ptr<const auth::OAuthSigner> signer) const {
    AppState s = *this;
    s.oauth_signer = std::move(signer);
    return s;
}

AppState AppState::with_public_url(std::string url) const {
    AppState s = *this;
    s.public_url = std::move(url);
    return s;
}

void publish_event(const AppState& state, std::string_view actor, WsEvent event) {
    state.events->publish(EventEnvelope{std::string(actor), std::move(event)});
}

}  // namespace kuv::api
