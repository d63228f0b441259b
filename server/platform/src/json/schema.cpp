#include "kuv/platform/json/schema.hpp"

namespace kuv::json::detail {

nlohmann::json reference_to(std::string_view name) {
    return {{"$ref", "#/components/schemas/" + std::string(name)}};
}

}  // namespace kuv::json::detail
