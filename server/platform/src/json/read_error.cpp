#include "kuv/platform/json/read_error.hpp"

namespace kuv::json {

std::string ReadError::text() const {
    if (path.empty()) return message;
    return path + ": " + message;
}

}  // namespace kuv::json
