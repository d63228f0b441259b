/*
 * Works out which identities an event may be delivered to, from the database as it is at the time
 * of the call. A failed lookup gives an empty list, so an error withholds the event rather than
 * widening its audience.
 */
#include "kuv/api/ops/event_visibility.hpp"

#include "kuv/api/ops/note_permission.hpp"
#include "kuv/storage/db/board_shares.hpp"

namespace kuv::api::ops {

std::vector<std::string> event_readers(const AppState& state, const WsEvent& e) {
    using K = WsEvent::Kind;
    switch (e.kind) {
        case K::NoteUpdated:
        case K::NoteDeleted:
        case K::BlockCreated:
        case K::BlockUpdated:
        case K::BlockMoved:
        case K::BlockDeleted:
        case K::PageResolved: {
            // The two note events carry the note in `id`, the block and page events in `note_id`.
            const std::string& note =
                (e.kind == K::NoteUpdated || e.kind == K::NoteDeleted) ? e.id : e.note_id;
            auto readers =
                state.pool.run([&](storage::Connection& c) { return note_readers(c, note); });
            return readers ? std::move(*readers) : std::vector<std::string>{};
        }
        case K::BoardUpdated: {
            auto audience = state.pool.run(storage::fetch_board_audience, e.id);
            return audience ? audience->admitted() : std::vector<std::string>{};
        }
        case K::EmbeddingIndexed:
            break;
    }
    return {};
}

}  // namespace kuv::api::ops
