#include "routes/note_list_answer.hpp"

#include <utility>

#include "routes/streamed_answer.hpp"

namespace kuv::api {
namespace {

// Fewer bytes than any note's record takes: two ids, two times and the members always present.
constexpr std::size_t kLeastRecordBytes = 250;

}  // namespace

HandlerResult note_list_answer(const AppState& state, ops::NoteListing listing) {
    const std::size_t count = listing.size();
    return streamed_answer(
        state,
        json_array_pieces(count,
                          [listing = std::move(listing)](std::size_t begin, std::size_t end) {
                              return listing.records(begin, end);
                          }),
        whole_budget(count, kLeastRecordBytes));
}

}  // namespace kuv::api
