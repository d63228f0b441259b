#pragma once
// The Origin test of the endpoint, against DNS rebinding: a browser page may reach "/mcp" only
// from the server's own public origin or from a loopback one.
#include <optional>
#include <string_view>

#include "kuv/platform/url.hpp"

namespace kuv::mcp {

class OriginCheck {
  public:
    // `public_url` is the server's public URL; its origin is allowed beside the loopback ones.
    explicit OriginCheck(std::string_view public_url);

    // True for the public origin and for http or https on "localhost", "127.0.0.1" or "[::1]"
    // with any port; false for anything else ("null" included).
    bool allows(std::string_view origin) const;

  private:
    std::optional<platform::Url> own_;
};

}  // namespace kuv::mcp
