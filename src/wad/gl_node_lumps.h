// The GL nodes' lump: the loops of BuildState::gl and the numbered tree, in
// one of the extended GL layouts, whole and uncompressed (magic included).
#pragma once

#include <cstdint>
#include <vector>

#include "common/build_state.h"

namespace tarven {

enum class GlNodeFormat {
  kXgln,  // 16-bit linedef numbers, 16-bit partition lines
  kXgl2,  // 32-bit linedef numbers
  kXgl3,  // as kXgl2, partition lines in 16.16 fixed point
};

// The build's vertices past VERTEXES and the loops' own corners, then the
// subsectors' seg counts, the segs (start, partner, linedef, side) and the
// nodes. Refuses, in XGLN, a seg on linedef 65535 (that number marks a miniseg).
std::vector<uint8_t> EncodeGlNodes(const BuildState& state, GlNodeFormat format = GlNodeFormat::kXgln);

}  // namespace tarven
