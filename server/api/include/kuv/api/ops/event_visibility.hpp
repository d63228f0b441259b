#pragma once
// Which identities' "/ws" connections receive a change event. First match wins:
//
//   1. the identity caused the event                        -> sent
//   2. embedding progress ("embedding_indexed")              -> not sent
//   3. a note, block or page event                          -> sent when note_permission gives
//                                                              the identity Read or more
//   4. "board_updated"                                      -> sent when the identity owns the
//                                                              board or is one of its members
//
// Decided once per event for all its readers: step 1 by the delivery (EventDelivery), steps 3 and
// 4 by one read of the note's or board's audience (the set forms of note_permission and
// can_access_board), made by the publisher, so the caller whose change it is pays for it. A failed
// read sends the event to its actor only.
#include <string>
#include <vector>

#include "kuv/api/events.hpp"
#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// The identities besides the actor that may receive `event`, in byte order. Blocks on the
// database: the publisher calls it where its change ran, on the blocking pool.
std::vector<std::string> event_readers(const AppState& state, const WsEvent& event);

}  // namespace kuv::api::ops
