#pragma once

#include <cstdint>

namespace tarven {

// The nodeline and the seg being classified against it, widened to 32 bits.
struct PartitionState {
  int32_t lineStartX = 0;
  int32_t lineStartY = 0;
  int32_t lineEndX = 0;
  int32_t lineEndY = 0;
  int32_t lineDeltaX = 0;  // start minus end
  int32_t lineDeltaY = 0;
  int32_t segStartX = 0;
  int32_t segStartY = 0;
  int32_t segEndX = 0;
  int32_t segEndY = 0;
};

// One start bit and one end bit.
using SideFlags = uint16_t;
inline constexpr SideFlags kStartRight = 0x40;
inline constexpr SideFlags kStartLeft = 0x20;
inline constexpr SideFlags kStartOn = 0x10;
inline constexpr SideFlags kEndRight = 0x04;
inline constexpr SideFlags kEndLeft = 0x02;
inline constexpr SideFlags kEndOn = 0x01;

}  // namespace tarven
