// The journal routes: open a day's note, list the journal notes since a time (ops/journal.hpp).
#include "kuv/api/ops/journal.hpp"
#include "kuv/api/handler.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

// 201 when the day's note was written now, 200 when it existed.
HandlerResult open_journal(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<OpenJournalBody>(req);
    if (!body) return reject(body.error());
    auto note = ops::open_journal(state, caller, body->date);
    if (!note) return reject(note.error());
    return json_reply(*note, note->created ? http::Status::created : http::Status::ok);
}

HandlerResult list_journal(const AppState& state, const Caller& caller, http::Request& req) {
    auto query = read_query<ListJournalQuery>(req);
    if (!query) return reject(query.error());
    return answer_json(ops::list_journal(state, caller, query->since));
}

}  // namespace kuv::api
