#pragma once
// A 128-bit UUID value. New ones are random version 4 from the system's cryptographic source;
// text is always the lowercase hyphenated form. Plain value type, safe to copy across threads.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kuv::platform {

class Uuid {
  public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static Uuid new_v4();
    // Accepts only the 36-character hyphenated form (either letter case), as stored in the
    // database.
    static std::optional<Uuid> parse(std::string_view text);

    std::string to_string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool is_nil() const;

    auto operator<=>(const Uuid&) const = default;

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace kuv::platform
