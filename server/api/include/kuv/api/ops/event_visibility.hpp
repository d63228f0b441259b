#pragma once
// Which change events a "/ws" connection of an identity receives. First match wins:
//
//   1. the identity caused the event                        -> sent
//   2. embedding progress ("embedding_indexed")              -> not sent
//   3. a note, block or page event                          -> sent when note_permission gives
//                                                              the identity Read or more
//   4. "board_updated"                                      -> sent when the identity owns the
//                                                              board or is one of its members
//
// Steps 3 and 4 read the database; a failed read skips the event. Called by the event stream
// (routes/ws.cpp), once per identity and event.
#include <optional>
#include <string_view>

#include "kuv/api/events.hpp"
#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// Steps 1 and 2, which need no database; nothing when the answer needs a read.
std::optional<bool> event_visibility_known(std::string_view identity,
                                           const EventEnvelope& envelope);

// The whole rule. Blocks on the database: run it on the blocking pool.
bool event_visible_to(const AppState& state, std::string_view identity,
                      const EventEnvelope& envelope);

}  // namespace kuv::api::ops
