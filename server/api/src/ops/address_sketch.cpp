#include "kuv/api/ops/address_sketch.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kuv/api/address_key.hpp"
#include "kuv/platform/crypto.hpp"

namespace kuv::api::ops {
namespace {

using Clock = AddressSketch::Clock;
static_assert(AddressSketch::kMaxCount == std::numeric_limits<std::uint16_t>::max(),
              "the counters are 16 bits");

std::uint32_t allowance_of(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, AddressSketch::kMaxCount));
}

}  // namespace

AddressSketch::AddressSketch(Limits limits) : half_(limits.window / 2) {
    platform::fill_random(hash_key_);
    address_.allowance = allowance_of(limits.per_address);
    address_.width = limits.counters;
    network_.allowance = allowance_of(limits.per_address * limits.network_share);
    // A network's allowance is `network_share` addresses', so as many calls fill a narrower row.
    network_.width = std::max<std::size_t>(1, limits.counters / limits.network_share);
}

AddressSketch::Cells AddressSketch::cells_of(const Level& level, std::string_view key) const {
    // Four bytes of the keyed hash per row, mapped onto the row's width.
    auto hash = platform::hmac_sha256(
        hash_key_,
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    Cells cells{};
    for (std::size_t row = 0; row < kRows; ++row) {
        std::uint32_t h;
        std::memcpy(&h, hash.data() + 4 * row, 4);
        cells[row] =
            row * level.width + static_cast<std::size_t>((std::uint64_t{h} * level.width) >> 32);
    }
    return cells;
}

void AddressSketch::rotate(std::int64_t half) {
    if (half <= current_) return;
    // Each half window that began since the last call takes the slot of the one a window and a
    // half before it; at most all of them.
    for (std::int64_t h = std::max(current_ + 1, half - std::int64_t{kSlices} + 1); h <= half; ++h)
        for (Level* level : {&address_, &network_}) {
            auto& slice = level->slices[static_cast<std::size_t>(h % kSlices)];
            std::ranges::fill(slice, std::uint16_t{0});
        }
    current_ = half;
}

std::optional<Clock::time_point> AddressSketch::refused_until(const Level& level,
                                                              const Cells& cells,
                                                              std::int64_t half) const {
    // The estimate in each live half window, oldest first.
    std::array<std::uint32_t, kSlices> counts{};
    std::uint32_t total = 0;
    for (std::size_t age = 0; age < kSlices; ++age) {
        const std::int64_t h = half - std::int64_t{kSlices} + 1 + std::int64_t(age);
        if (h < 0) continue;
        const auto& slice = level.slices[static_cast<std::size_t>(h % kSlices)];
        if (slice.empty()) continue;
        std::uint32_t least = kMaxCount;
        for (std::size_t cell : cells) least = std::min<std::uint32_t>(least, slice[cell]);
        counts[age] = least;
        total += least;
    }
    if (total < level.allowance) return std::nullopt;
    // Refused until the end of the half window after which the calls still counted fit.
    for (std::size_t age = 0; age < kSlices; ++age) {
        total -= counts[age];
        if (total < level.allowance)
            return Clock::time_point{} + half_ * (half + 1 + std::int64_t(age));
    }
    return Clock::time_point{} + half_ * (half + std::int64_t{kSlices});
}

void AddressSketch::count(Level& level, const Cells& cells, std::int64_t half) {
    auto& slice = level.slices[static_cast<std::size_t>(half % kSlices)];
    if (slice.empty()) slice.assign(kRows * level.width, 0);
    std::uint16_t least = std::numeric_limits<std::uint16_t>::max();
    for (std::size_t cell : cells) least = std::min(least, slice[cell]);
    if (least == kMaxCount) return;
    // Only counters at the key's least rise: the others already count it.
    const auto raised = static_cast<std::uint16_t>(least + 1);
    for (std::size_t cell : cells) slice[cell] = std::max(slice[cell], raised);
}

std::optional<std::chrono::seconds> AddressSketch::refused_for(std::string_view client,
                                                               Clock::time_point now) {
    const Cells address = cells_of(address_, client);
    const Cells network = cells_of(network_, network_of(client));
    std::lock_guard lock(mutex_);
    rotate(now.time_since_epoch() / half_);
    const std::int64_t half = current_;
    auto until = std::max(refused_until(address_, address, half).value_or(Clock::time_point{}),
                          refused_until(network_, network, half).value_or(Clock::time_point{}));
    if (until != Clock::time_point{})
        return std::max(std::chrono::ceil<std::chrono::seconds>(until - now),
                        std::chrono::seconds(1));
    count(address_, address, half);
    count(network_, network, half);
    return std::nullopt;
}

}  // namespace kuv::api::ops
