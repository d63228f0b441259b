#pragma once
// What every benchmark's caller does before and around its own rows: a caller is a small program
// run against a kuv-server that is already up (`<caller> <data dir> <server URL>`), which writes
// the benchmark's identities and rows straight into the server's database and prints, one
// "NAME=value" per line, the access tokens and ids the load scripts need (common.sh's
// export_printed reads them).
#include <cstdio>
#include <expected>
#include <functional>
#include <string>

#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::bench {

// The server's access-token signer, from "oauth_signing_key.pem" in its data directory; the
// server's issuer and audience are its public URL.
std::expected<auth::OAuthSigner, std::string> signer_of(const std::string& data_dir,
                                                        const std::string& url);

// An access token of `identity` and `device` with every scope, for the client `client`.
std::expected<std::string, std::string> token_for(const auth::OAuthSigner& signer,
                                                  const platform::Uuid& identity,
                                                  const platform::Uuid& device,
                                                  const std::string& client = "bench");

// The benchmark's own part: writes its rows into `pool` and prints its lines; an error text when
// it could not.
using SeedAndPrint =
    std::function<std::expected<void, std::string>(const storage::Pool&, const auth::OAuthSigner&)>;

// The whole of a caller's main: reads the two arguments, opens the server's database and its
// signer, and runs `seed_and_print`. Exits 2 on a wrong usage, 1 on any failure (its text on
// standard error).
int run_caller(int argc, char** argv, const SeedAndPrint& seed_and_print);

}  // namespace kuv::bench
