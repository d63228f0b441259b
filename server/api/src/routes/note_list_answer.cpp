#include "routes/note_list_answer.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "kuv/http/body_stream.hpp"
#include "kuv/platform/log.hpp"

namespace kuv::api {
namespace {

// Records are written a few at a time, so that no more than a batch waits as JSON text.
constexpr std::size_t kBatch = 64;
// Fewer bytes than any note's record takes: two ids, two times and the members always present.
constexpr std::size_t kLeastRecordBytes = 250;

// Notes [from, from + kBatch) as they continue the array: "[" before the first, "," before the
// others, no closing bracket. Gives the end of the batch.
std::size_t append_batch(std::string& out, const ops::NoteListing& listing, std::size_t from) {
    const std::size_t to = std::min(listing.size(), from + kBatch);
    std::string s = json::write(listing.records(from, to));
    s.pop_back();                       // "]"
    s.front() = from == 0 ? '[' : ',';  // "[" of the batch's own array
    out += s;
    return to;
}

// Writes the batches after the head while less than `kAhead` bytes wait to be sent, then again
// on the blocking pool once the connection has taken them: a slow client holds at most that much
// JSON text beside the listing's rows, and no connection or transaction.
struct Pump : std::enable_shared_from_this<Pump> {
    static constexpr std::size_t kAhead = 256 * 1024;

    Pump(const AppState& state, ops::NoteListing l, std::size_t from, http::BodyWriter w)
        : blocking(state.blocking), listing(std::move(l)), next(from), writer(std::move(w)) {}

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
            if (next == listing.size()) {
                writer.write("]");
                writer.close();
                return;
            }
            std::string batch;
            next = append_batch(batch, listing, next);
            writer.write(batch);
            if (writer.waiting() >= kAhead) return arm();
        }
    }

    std::shared_ptr<platform::BlockingPool> blocking;
    ops::NoteListing listing;
    std::size_t next;
    http::BodyWriter writer;
};

}  // namespace

HandlerResult note_list_answer(const AppState& state, ops::NoteListing listing) {
    if (listing.size() == 0) return http::json_response(http::Status::ok, "[]");
    // A list too long to fit the budget however short its records is streamed from its first
    // batch on, rather than after a budget's worth of text was made and held.
    const std::size_t budget = !state.blocking ? std::numeric_limits<std::size_t>::max()
                               : listing.size() < kWholeAnswer / kLeastRecordBytes ? kWholeAnswer
                                                                                   : Pump::kAhead;
    std::string head;
    std::size_t next = 0;
    while (next < listing.size() && head.size() < budget) next = append_batch(head, listing, next);
    if (next == listing.size()) {
        head += ']';
        return http::json_response(http::Status::ok, std::move(head));
    }
    auto streamed = http::stream_response(http::Status::ok, "application/json");
    streamed.writer.write(head);
    head = {};
    auto pump = std::make_shared<Pump>(state, std::move(listing), next, streamed.writer);
    pump->arm();
    return std::move(streamed.response);
}

}  // namespace kuv::api
