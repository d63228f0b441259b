#pragma once
// Callers for identities the server made itself (registration, the first-run bootstrap, device
// linking): an access token signed with the server's OAuth key for a given identity and device;
// a second device of an identity; and a device row written again under another identity.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/devices.hpp"
#include "live_server.hpp"

namespace kuv::testing {

inline std::string read_text_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline Caller caller_for(LiveServer& server, const std::string& identity_id,
                         const std::string& device_id) {
    auto signer = auth::OAuthSigner::from_ed25519_pem(
        read_text_file(server.data_dir() / "oauth_signing_key.pem"), server.base_url(),
        server.base_url());
    if (!signer) throw std::runtime_error(signer.error());
    auto token = signer->issue(*platform::Uuid::parse(identity_id),
                               *platform::Uuid::parse(device_id), "test-client", "*");
    if (!token) throw std::runtime_error(token.error());
    return Caller{identity_id, device_id, token->token};
}

// POST "/register" with the body; the caller of the identity it made (status 200 expected).
inline Caller register_caller(LiveServer& server,
                              const nlohmann::json& body = nlohmann::json::object()) {
    auto r = server.send_json("POST", "/register", body);
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    return caller_for(server, j.at("identity_id").get<std::string>(),
                      j.at("device_id").get<std::string>());
}

// A second device of the caller's identity, with its own access token.
inline Caller second_device(LiveServer& s, const Caller& c, const std::string& name,
                            const std::string& ed_key = "ed") {
    storage::Device d{
        platform::Uuid::new_v4(), *platform::Uuid::parse(c.identity_id), "x", ed_key, name,
        platform::now_utc()};
    auto r = s.db().run(storage::insert_device, d);
    EXPECT_TRUE(r) << r.error().display();
    return caller_for(s, c.identity_id, d.id.to_string());
}

// The removed device's id made again, as a device of `identity_id`.
inline storage::Result<void> recreate_device(LiveServer& server, const platform::Uuid& device,
                                             const std::string& identity_id) {
    storage::Device moved{device,
                          *platform::Uuid::parse(identity_id),
                          std::string(64, '0'),
                          std::string(64, 'b'),
                          "moved",
                          platform::now_utc()};
    return server.db().run(storage::insert_device, moved);
}

// The claims of a device token, read without checking its signature.
inline nlohmann::json jwt_claims(const std::string& jwt) {
    auto first = jwt.find('.');
    auto second = jwt.find('.', first + 1);
    std::string part = jwt.substr(first + 1, second - first - 1);
    std::string b64;
    for (char c : part) b64 += c == '-' ? '+' : c == '_' ? '/' : c;
    while (b64.size() % 4) b64 += '=';
    auto bytes = platform::base64_decode(b64);
    if (!bytes) throw std::runtime_error("token part is not base64url");
    return nlohmann::json::parse(std::string(bytes->begin(), bytes->end()));
}

}  // namespace kuv::testing
