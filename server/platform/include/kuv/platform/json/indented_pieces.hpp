#pragma once
// The JSON string append_indented_string writes, made a piece at a time for an answer written as
// its reader takes it: a list (a std::vector or Pages) a few elements a piece, a page of Pages
// made only when its piece is, anything else in one piece. The pieces together are exactly the
// bytes of the string written at once. It owns the value; not safe to share between threads.
#include <algorithm>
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
    // ends; true while more follow. A list whose page failed (its `failed` tells why) ends at
    // that page, short of its closing bracket: whoever writes it answers the failure instead.
    bool next(std::string& out, std::size_t piece);

    const T& value() const { return value_; }

  private:
    static constexpr bool kList = is_vector_v<T> || is_pages<T>::value;
    static constexpr Text X = Text::in_string;

    std::size_t count() const {
        if constexpr (is_pages<T>::value)
            return value_.size;
        else
            return value_.size();
    }

    T value_;
    bool begun_ = false;
    std::size_t next_ = 0;     // the next element, or the first of the next page
    std::size_t written_ = 0;  // elements written, fewer than asked where some were left out
};

template <class T, Layout L>
bool IndentedStringPieces<T, L>::next(std::string& out, std::size_t piece) {
    if (!begun_) {
        out.push_back('"');
        begun_ = true;
    }
    const std::size_t start = out.size();
    if constexpr (kList) {
        auto put = [&](const auto& element) {
            out.push_back(written_++ == 0 ? '[' : ',');
            detail::indented_line<X>(out, 1);
            detail::write_indented_value<L, X>(out, element, 1);
        };
        while (next_ < count() && out.size() - start < piece) {
            if constexpr (is_pages<T>::value) {
                const std::size_t end = std::min(count(), next_ + T::kPage);
                for (const auto& element : value_.make(next_, end)) put(element);
                next_ = end;
                if (value_.failed && value_.failed()) return false;
            } else {
                put(value_[next_++]);
            }
        }
        if (next_ < count()) return true;
        if (written_ == 0) {  // empty, or every element left out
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
