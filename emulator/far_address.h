// A real-mode 8086 address: 16-bit segment and 16-bit offset.
// The linear address is segment * 16 + offset (20 bits, no wrap at 1 MiB is ever needed here).
#pragma once

#include <cstdint>

namespace emulator {

struct FarAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;

  constexpr std::uint32_t linear() const {
    return (static_cast<std::uint32_t>(segment) << 4) + offset;
  }
  friend constexpr bool operator==(FarAddress, FarAddress) = default;
};

}  // namespace emulator
