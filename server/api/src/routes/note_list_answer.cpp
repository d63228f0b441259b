/*
 * Opens the listing under an admission, then hands a piece-maker to `streamed_answer`, which turns
 * the records to JSON range by range. The shared `AnswerLoad` ties the steps together: its
 * `unmade` figure follows the bytes the listing still keeps.
 */
#include "routes/note_list_answer.hpp"

#include <utility>

#include "kuv/api/ops/note_listing.hpp"
#include "kuv/api/streamed_answer.hpp"

namespace kuv::api {

HandlerResult note_list_answer(const AppState& state, const Caller& caller,
                               const http::Request& request, const platform::Uuid& board_id) {
    return held_read(
        state, caller.identity, request,
        [&](AnswerAdmission& admission) {
            return ops::NoteListing::open(state, caller, board_id, admission);
        },
        [&](ops::NoteListing listing, std::shared_ptr<AnswerLoad> load) {
            // The count is taken before the listing moves into the lambda, because it is needed
            // again for the budget below.
            const std::size_t count = listing.size();
            load->unmade = listing.bytes();
            // The hold is cut to the listing's bytes after `unmade` has been set from them.
            load->hold.resize(load->unmade);
            auto pieces = json_array_pieces(count, [listing = std::move(listing), load](
                                                       std::size_t begin, std::size_t end) mutable {
                auto records = listing.records(begin, end);
                load->unmade = listing.bytes();  // a page's ids are given back once read
                return records;
            });
            return streamed_answer(state, std::move(pieces),
                                   whole_budget(count, ops::NoteListing::kLeastRecordBytes),
                                   std::move(load));
        });
}

}  // namespace kuv::api
