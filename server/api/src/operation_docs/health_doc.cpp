// The documented operation of the health route.
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

ordered health_operation() {
    return Operation("health", "health")
        .respond_json("200", "Server is healthy", ref("HealthResponse"))
        .done();
}

}  // namespace kuv::api::doc
