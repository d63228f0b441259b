// The floor of the notes benchmark: the bare Beast server of ../bare_http.hpp answering the four
// measured routes with the same storage calls as their handlers, run inline on the connection's
// thread, and the same body bytes (the same records through the same JSON writer), on a pool
// with the server's settings over the server's own database. No router, no thread hop, no token
// check (the authenticator's device lookup stays), no event. Keep each route in step with its
// handler (routes/notes.cpp, ops/notes.cpp, ops/note_listing.cpp).
//
// Usage: bench_notes_floor <database> <identity> <device> <address> <port>
// Prints the bound port once it accepts connections; serves until SIGTERM.
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bare_http.hpp"
#include "kuv/api/ops/notes.hpp"
#include "kuv/platform/json/record.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/blob_store.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/query.hpp"
#include "kuv/storage/startup_schema.hpp"

namespace {

namespace bare = kuv::bench::bare;
namespace storage = kuv::storage;
namespace json = kuv::json;
using kuv::api::NoteMetadata;
using storage::Pool;
using storage::Uuid;

struct Floor {
    Pool pool;
    Uuid identity;
    Uuid device;
};

void answer(bare::Response& res, bare::http::status status, std::string body = {}) {
    res.result(status);
    if (!body.empty()) res.set(bare::http::field::content_type, "application/json");
    res.body() = std::move(body);
}

// The bearer authenticator: the token's device must exist and belong to its identity.
bool authenticate(const Floor& f) {
    auto d = f.pool.run(storage::fetch_device, f.device);
    return d && *d && (*d)->identity_id == f.identity;
}

// GET "/notes/:id": the note, the read test (board access), the "encrypted" flag (ownership).
void get_note(const Floor& f, const Uuid& id, bare::Response& res) {
    const std::string me = f.identity.to_string();
    auto note = f.pool.run(storage::fetch_note, id);
    if (!note || !*note) return answer(res, bare::http::status::not_found);
    const std::string board = (*note)->board_id.to_string();
    auto access = f.pool.run(storage::can_access_board, board, me);
    auto owner = f.pool.run(storage::is_board_owner, board, me);
    if (!access || !*access || !owner) return answer(res, bare::http::status::forbidden);
    NoteMetadata m = kuv::api::ops::to_note_metadata(**note);
    m.encrypted = *owner;
    answer(res, bare::http::status::ok, json::write(m));
}

// GET "/notes?board_id=": board access, ownership, the notes the owner shared, the notes.
void list_notes(const Floor& f, const Uuid& board_id, bare::Response& res) {
    const std::string me = f.identity.to_string(), board = board_id.to_string();
    auto access = f.pool.run(storage::can_access_board, board, me);
    auto owner = f.pool.run(storage::is_board_owner, board, me);
    auto shared = f.pool.run(storage::list_owner_shared_note_ids, board, me);
    auto notes = f.pool.run(storage::fetch_board_notes, board_id);
    if (!access || !*access || !owner || !shared || !notes)
        return answer(res, bare::http::status::forbidden);
    std::vector<NoteMetadata> out;
    out.reserve(notes->size());
    for (const auto& n : *notes) {
        NoteMetadata m = kuv::api::ops::to_note_metadata(n);
        m.shared = std::find(shared->begin(), shared->end(), m.id) != shared->end();
        m.encrypted = *owner;
        out.push_back(std::move(m));
    }
    answer(res, bare::http::status::ok, json::write(out));
}

// POST "/notes": ownership, the blob key check, the insert, the key check again.
void create_note(const Floor& f, const std::string& body, bare::Response& res) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return answer(res, bare::http::status::bad_request);
    auto board = Uuid::parse(j.value("board_id", ""));
    std::string key = j.value("blob_key", "");
    if (!board || !storage::is_valid_blob_key(key))
        return answer(res, bare::http::status::bad_request);
    auto owner = f.pool.run(storage::is_board_owner, board->to_string(), f.identity.to_string());
    if (!owner || !*owner) return answer(res, bare::http::status::forbidden);
    auto clashes = f.pool.run([&](storage::Connection& c) {
        return storage::count_blob_key_clashes(c, key, std::nullopt);
    });
    if (!clashes || *clashes != 0) return answer(res, bare::http::status::bad_request);
    storage::Note n;
    n.id = Uuid::new_v4();
    n.note_type = storage::NoteType::Text;
    n.color = "#FFFFFF";
    n.board_id = *board;
    n.blob_key = key;
    n.size = j.value("size", std::int64_t{0});
    n.created_at = kuv::platform::now_utc();
    n.updated_at = n.created_at;
    if (!f.pool.run(storage::insert_note, n))
        return answer(res, bare::http::status::internal_server_error);
    auto again = f.pool.run(storage::count_blob_key_clashes, key, n.id);
    if (!again || *again != 0) return answer(res, bare::http::status::bad_request);
    answer(res, bare::http::status::created,
           json::write(kuv::api::ops::CreatedNote{n.id.to_string()}));
}

// PATCH "/notes/:id" with a position and a colour: one IMMEDIATE transaction holding the note's
// read, the write test (ownership) and both updates.
void patch_note(const Floor& f, const Uuid& id, const std::string& body, bare::Response& res) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return answer(res, bare::http::status::bad_request);
    auto done = f.pool.run([&](storage::Connection& c) -> storage::Result<bool> {
        auto tx = storage::Transaction::begin(c, /*immediate=*/true);
        if (!tx) return std::unexpected(tx.error());
        auto note = storage::fetch_note(c, id);
        if (!note) return std::unexpected(note.error());
        if (!*note) return false;
        auto owner =
            storage::is_board_owner(c, (*note)->board_id.to_string(), f.identity.to_string());
        if (!owner) return std::unexpected(owner.error());
        if (!*owner) return false;
        if (j.contains("position")) {
            if (auto r = storage::update_note_position(c, j["position"].get<std::int32_t>(), id);
                !r)
                return std::unexpected(r.error());
        }
        if (j.contains("color")) {
            if (auto r = storage::update_note_color(c, j["color"].get<std::string>(), id); !r)
                return std::unexpected(r.error());
        }
        if (auto r = tx->commit(); !r) return std::unexpected(r.error());
        return true;
    });
    if (!done) return answer(res, bare::http::status::internal_server_error);
    answer(res, *done ? bare::http::status::ok : bare::http::status::forbidden);
}

void route(const Floor& f, const bare::Request& req, bare::Response& res) {
    if (!authenticate(f)) return answer(res, bare::http::status::unauthorized);
    std::string_view target = req.target();
    constexpr std::string_view list = "/notes?board_id=", one = "/notes/";
    if (req.method() == bare::http::verb::get && target.starts_with(list)) {
        auto board = Uuid::parse(target.substr(list.size(), 36));
        if (!board) return answer(res, bare::http::status::bad_request);
        return list_notes(f, *board, res);
    }
    if (req.method() == bare::http::verb::post && target == "/notes")
        return create_note(f, req.body(), res);
    if (target.starts_with(one)) {
        auto id = Uuid::parse(target.substr(one.size()));
        if (!id) return answer(res, bare::http::status::not_found);
        if (req.method() == bare::http::verb::get) return get_note(f, *id, res);
        if (req.method() == bare::http::verb::patch) return patch_note(f, *id, req.body(), res);
    }
    answer(res, bare::http::status::not_found);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <database> <identity> <device> <address> <port>\n",
                     argv[0]);
        return 2;
    }
    auto pool = storage::connect_pool(std::string("sqlite://") + argv[1]);
    auto identity = Uuid::parse(argv[2]);
    auto device = Uuid::parse(argv[3]);
    if (!pool || !identity || !device) {
        std::fprintf(stderr, "%s: cannot open %s or bad ids\n", argv[0], argv[1]);
        return 1;
    }
    // The floor searches by index whatever server made the file.
    if (auto r = storage::ensure_startup_schema(*pool); !r) {
        std::fprintf(stderr, "%s\n", r.error().display().c_str());
        return 1;
    }
    Floor f{*pool, *identity, *device};
    return bare::run(argv[0], argv[4], argv[5],
                     [&f](const bare::Request& req, bare::Response& res) { route(f, req, res); });
}
