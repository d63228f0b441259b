/*
 * Shows an event to its actor and its readers; the binary search needs readers_ sorted.
 */
#include "kuv/api/event_delivery.hpp"

#include <algorithm>

namespace kuv::api {

bool EventDelivery::visible_to(std::string_view identity) const {
    return identity == actor_ || std::ranges::binary_search(readers_, identity);
}

}  // namespace kuv::api
