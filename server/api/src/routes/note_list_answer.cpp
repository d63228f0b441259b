#include "routes/note_list_answer.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "kuv/http/body_stream.hpp"
#include "kuv/platform/log.hpp"

namespace kuv::api {
namespace {

// Records as they continue the array: `lead` ("[" first, "," after) and the records with their
// separators, without the page's own brackets.
std::string continuation(const std::vector<NoteMetadata>& page, char lead) {
    if (page.empty()) return lead == '[' ? "[" : "";
    std::string s = json::write(page);
    s.pop_back();
    s.front() = lead;
    return s;
}

// Reads pages while less than `kAhead` bytes wait to be sent, then again on the blocking pool
// once the connection has taken them: memory per answer stays near twice `kAhead` whatever the
// board, nothing is held while the client is slow, and a fast client costs few thread hand-offs.
struct Pump : std::enable_shared_from_this<Pump> {
    static constexpr std::size_t kAhead = 256 * 1024;

    Pump(const AppState& state, ops::NoteListing l, http::BodyWriter w)
        : pool(state.pool), blocking(state.blocking), listing(std::move(l)), writer(std::move(w)) {}

    void arm() {
        writer.when_taken([self = shared_from_this()] {
            try {
                self->blocking->post([self] { self->fill(); });
            } catch (const std::exception& e) {
                platform::log_for()->error("note list stream stopped: {}", e.what());
            }
        });
    }

    void fill() {
        while (writer.is_open()) {  // closed once the client went
            if (auto r = listing.next(pool); !r) {
                // The status is sent: the array is left unclosed, so the client cannot take it
                // for the whole list.
                platform::log_for()->error("note list stream stopped: {}", r.error().display());
                return;
            }
            if (!listing.page().empty()) writer.write(continuation(listing.page(), ','));
            if (listing.done()) {
                writer.write("]");
                writer.close();
                return;
            }
            if (writer.waiting() >= kAhead) return arm();
        }
    }

    storage::Pool pool;
    std::shared_ptr<platform::BlockingPool> blocking;
    ops::NoteListing listing;
    http::BodyWriter writer;
};

}  // namespace

HandlerResult note_list_answer(const AppState& state, ops::NoteListing listing) {
    // An answer that fits the read-ahead budget is sent whole, with its length, as before.
    std::string head = continuation(listing.page(), '[');
    while (!listing.done() && head.size() < Pump::kAhead) {
        if (auto r = listing.next(state.pool); !r) return reject(r.error());
        if (!listing.page().empty()) head += continuation(listing.page(), ',');
    }
    if (listing.done()) {
        head += ']';
        return http::json_response(http::Status::ok, std::move(head));
    }
    if (!state.blocking) {
        auto rest = listing.rest(state.pool);
        if (!rest) return reject(rest.error());
        if (!rest->empty()) head += continuation(*rest, ',');
        head += ']';
        return http::json_response(http::Status::ok, std::move(head));
    }
    auto streamed = http::stream_response(http::Status::ok, "application/json");
    streamed.writer.write(head);
    head = {};
    auto pump = std::make_shared<Pump>(state, std::move(listing), streamed.writer);
    pump->arm();
    return std::move(streamed.response);
}

}  // namespace kuv::api
