#include <cstdlib>

#include "kuv/api/vector_backend.hpp"
#include "kuv/platform/process.hpp"
#include "kuv/platform/utf8.hpp"
#include "ruvector/ruvector.hpp"

namespace kuv::api {

std::shared_ptr<VectorBackend> vector_backend_from_env() {
    // Any value counts, the empty one included; one that is not UTF-8 is passed over.
    const char* bin = std::getenv("RUVECTOR_BIN");
    if (bin && platform::is_valid_utf8(bin)) return std::make_shared<RuVector>(bin);
    if (platform::find_executable("ruvector")) return std::make_shared<RuVector>("ruvector");
    return std::make_shared<StubVectorBackend>();
}

}  // namespace kuv::api
