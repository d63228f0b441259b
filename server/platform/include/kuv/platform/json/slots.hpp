#pragma once
// Slots in a record's text: the places a writer leaves for the values of some of the record's
// long members (describe.hpp's `.long_member()`), so that a long value can be written apart, a
// slice at a time, between the text before it and the text after it. A string's slot is between
// its quotes, where its text goes; an array's is where the whole array goes, brackets included.
// A slot is asked for by the member's field index, checked at compile time to be a long member of
// the record; the writer (writer.hpp) records each slot's offset as it writes it, so nothing is
// looked for in the text afterwards. One record written at a time; not shared across threads.
//
//     json::Slots<ExportBoard> slots;
//     slots.want<json::field_index<ExportBoard, &ExportBoard::notes>()>();
//     json::append(text, board, slots);  // slots.left(): {2, offset of the notes' array}
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kuv/platform/json/describe.hpp"

namespace kuv::json {

// A slot the writer left: the field whose value goes there, and its offset in the text.
struct Slot {
    std::size_t field;
    std::size_t at;
};

template <Record T>
class Slots {
    static_assert(T::describe().size <= 64, "Slots keeps one bit per field");

  public:
    // A slot for field `Field` of T, which its description marks `.long_member()`.
    template <std::size_t Field>
    requires(is_long_field<T>(Field)) void want() { wanted_ |= std::uint64_t{1} << Field; }

    bool wants(std::size_t field) const { return (wanted_ >> field & 1) != 0; }
    // Called by the writer where it leaves the slot of `field`.
    void leave(std::size_t field, std::size_t at) { left_.push_back({field, at}); }
    // The slots left, in the order of the text: one for each wanted field once it is written.
    const std::vector<Slot>& left() const { return left_; }

  private:
    std::uint64_t wanted_ = 0;
    std::vector<Slot> left_;
};

}  // namespace kuv::json
