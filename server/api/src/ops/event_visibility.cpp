#include "kuv/api/ops/event_visibility.hpp"

#include "kuv/api/ops/note_permission.hpp"
#include "kuv/storage/db/board_shares.hpp"

namespace kuv::api::ops {

std::optional<bool> event_visibility_known(std::string_view identity,
                                           const EventEnvelope& envelope) {
    if (envelope.actor == identity) return true;
    if (envelope.event.kind == WsEvent::Kind::EmbeddingIndexed) return false;
    return std::nullopt;
}

bool event_visible_to(const AppState& state, std::string_view identity,
                      const EventEnvelope& envelope) {
    if (auto known = event_visibility_known(identity, envelope)) return *known;
    using K = WsEvent::Kind;
    const WsEvent& e = envelope.event;
    switch (e.kind) {
        case K::NoteUpdated:
        case K::NoteDeleted:
        case K::BlockCreated:
        case K::BlockUpdated:
        case K::BlockMoved:
        case K::BlockDeleted:
        case K::PageResolved: {
            const std::string& note =
                (e.kind == K::NoteUpdated || e.kind == K::NoteDeleted) ? e.id : e.note_id;
            auto level = state.pool.run(
                [&](storage::Connection& c) { return note_permission(c, note, identity); });
            return level && *level >= PermissionLevel::Read;
        }
        case K::BoardUpdated: {
            auto ok = state.pool.run(storage::can_access_board, e.id, identity);
            return ok && *ok;
        }
        case K::EmbeddingIndexed:
            break;
    }
    return false;
}

}  // namespace kuv::api::ops
