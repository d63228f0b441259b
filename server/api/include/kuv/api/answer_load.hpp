#pragma once
// What one answer keeps for its reader, counted in its caller's share of the answer memory
// (answer_memory.hpp) from its first byte until the connection is done with it:
//
// - its lists' rows: the ids, the rows kept from the first read and a page, at most what each list
//   was admitted for (its reservation) until the list is made into text;
// - its text: what waits for the connection and what the connection is sending.
//
// While it still makes text, an answer keeps room for two pieces (kTextRoom: one the connection
// sends, one made ahead), admitted with its first list, so that it can always go on however full
// the share is; text made further ahead is counted as it is made, where it fits. Once all of it is
// made, only what waits for the reader counts, and the hold shrinks as it is taken. The answer's
// registration among the live streams (when its caller is a device) ends it once that device or
// its identity is deleted. Used by one thread at a time (the answer's maker, then its pump).
#include <cstddef>
#include <memory>

#include "kuv/api/answer_memory.hpp"
#include "kuv/api/live_streams.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api {

// The most one piece of an answer's text takes: a piece ends once it reaches `answer_piece`, and
// what comes after that mark is a part of a record or a slice of a long member, each under this
// many bytes more (kuv/api/record_text.hpp).
inline constexpr std::size_t kPieceMost = 2 * platform::kDefaultLimits.answer_piece;
// The room for text an answer keeps while it makes text.
inline constexpr std::size_t kTextRoom = 2 * kPieceMost;

class AnswerLoad {
  public:
    explicit AnswerLoad(AnswerMemory::Hold hold) : hold_(std::move(hold)) {}

    // Reserves `rows` more for a list and, with the first, the room for text: false, and nothing
    // taken, when that does not fit; the bytes asked are then `wanted`.
    bool admit(std::size_t rows);
    std::size_t wanted() const { return wanted_; }
    // A list is done with its rows: its reservation goes.
    void rows_done(std::size_t reserved);

    // Room for the answer to keep `text` bytes of text, taken where it fits and counted as kept
    // until keep_text() says what it keeps: false, and nothing taken, when it does not (within the
    // room kept for text, always true).
    bool room_for_text(std::size_t text);
    // The text it keeps now, counted as it is: the hold shrinks to what it keeps (never below the
    // room for text while it still makes text), or grows past the share for text already made
    // beyond its room (a tool's answer made whole, the error that ends an answer), since that text
    // is held whatever the share says. Text is made only where room_for_text said so, or, where
    // nothing of the answer waits, one piece at a time past it.
    void keep_text(std::size_t text);
    // It makes no more text: from now on only what waits for the reader counts.
    void made_all();
    std::size_t held() const { return hold_.bytes(); }
    // The text it counts now (keep_text, room_for_text).
    std::size_t text() const { return text_; }
    // Whether a list was admitted with it, and so room for its text.
    bool admitted() const { return admitted_; }

    // The registration that a deletion of the caller's device or identity ends, when it has one.
    void watch(std::unique_ptr<LiveStream> live) { live_ = std::move(live); }
    LiveStream* live() const { return live_.get(); }
    // True once the caller's device or identity was deleted.
    bool ended() const { return live_ && live_->ended(); }

  private:
    std::size_t target() const;

    AnswerMemory::Hold hold_;
    std::size_t rows_ = 0;
    std::size_t text_ = 0;
    bool admitted_ = false;  // with its room for text
    bool made_all_ = false;
    std::size_t wanted_ = 0;
    std::unique_ptr<LiveStream> live_;
};

}  // namespace kuv::api
