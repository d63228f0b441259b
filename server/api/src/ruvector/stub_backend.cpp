/*
 * Derives an embedding id from the text's SHA-256 alone, so equal texts get equal ids.
 */
#include "kuv/api/vector_backend.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"

namespace kuv::api {

std::expected<std::string, std::string> StubVectorBackend::embed(std::string_view text) {
    return "stub-" + platform::hex_encode(platform::sha256(platform::as_bytes(text)));
}

}  // namespace kuv::api
