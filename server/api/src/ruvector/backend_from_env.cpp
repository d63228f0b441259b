#include <cstdlib>

#include "kuv/api/vector_backend.hpp"
#include "kuv/platform/process.hpp"
#include "ruvector/ruvector.hpp"

namespace kuv::api {

std::shared_ptr<VectorBackend> vector_backend_from_env() {
    if (const char* bin = std::getenv("RUVECTOR_BIN")) return std::make_shared<RuVector>(bin);
    if (platform::find_executable("ruvector")) return std::make_shared<RuVector>("ruvector");
    return std::make_shared<StubVectorBackend>();
}

}  // namespace kuv::api
