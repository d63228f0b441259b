#pragma once
// The JSON string append_indented_string writes, made a piece at a time for an answer written as
// its reader takes it: a list (a std::vector) a few elements a piece, anything else in one piece.
// The pieces together are exactly the bytes of the string written at once. It owns the value; not
// safe to share between threads.
#include <cstddef>
#include <string>
#include <utility>

#include "kuv/platform/json/writer.hpp"

namespace kuv::json {

template <class T, Layout L = Layout::generic>
class IndentedStringPieces {
  public:
    explicit IndentedStringPieces(T value) : value_(std::move(value)) {}

    // Appends the next piece to `out`: elements until it has grown by `piece` bytes or the list
    // ends; true while more follow.
    bool next(std::string& out, std::size_t piece);

  private:
    static constexpr bool kList = is_vector_v<T>;
    static constexpr Text X = Text::in_string;

    T value_;
    bool begun_ = false;
    std::size_t next_ = 0;  // the next element
};

template <class T, Layout L>
bool IndentedStringPieces<T, L>::next(std::string& out, std::size_t piece) {
    if (!begun_) {
        out.push_back('"');
        begun_ = true;
    }
    const std::size_t start = out.size();
    if constexpr (kList) {
        while (next_ < value_.size() && out.size() - start < piece) {
            out.push_back(next_ == 0 ? '[' : ',');
            detail::indented_line<X>(out, 1);
            detail::write_indented_value<L, X>(out, value_[next_++], 1);
        }
        if (next_ < value_.size()) return true;
        if (value_.empty()) {
            out += "[]";
        } else {
            detail::indented_line<X>(out, 0);
            out.push_back(']');
        }
    } else {
        detail::write_indented_value<L, X>(out, value_, 0);
    }
    out.push_back('"');
    return false;
}

}  // namespace kuv::json
