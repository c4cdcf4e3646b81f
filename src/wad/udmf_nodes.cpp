#include "wad/udmf_nodes.h"

#include <algorithm>
#include <array>

#include "common/gl_records.h"
#include "wad/compressed_lump.h"

namespace tarven {

GlNodeFormat SmallestGlNodeFormat(bool wideLinedefs, bool fixedPartitions) {
  if (fixedPartitions) return GlNodeFormat::kXgl3;
  return wideLinedefs ? GlNodeFormat::kXgl2 : GlNodeFormat::kXgln;
}

GlNodeFormat UdmfNodeFormat(const BuildState& state) {
  const bool wide = std::any_of(state.gl.segs.begin(), state.gl.segs.end(),
                                [](const GlSeg& s) { return s.linedef != kMiniseg && s.linedef >= 0xFFFF; });
  // Every partition starts on a whole 16-bit vertex; its dx and dy are whole
  // too, but may need more than 16 bits.
  auto fits = [](int32_t d) { return d >= INT16_MIN && d <= INT16_MAX; };
  const bool longLines = std::any_of(state.nodesOut.begin(), state.nodesOut.end(),
                                     [&](const NodeRecord& n) { return !fits(n.dx) || !fits(n.dy); });
  return SmallestGlNodeFormat(wide, longLines);
}

const char* UdmfNodeMagic(const BuildState& state) {
  static constexpr std::array<const char*, 3> kPlain{"XGLN", "XGL2", "XGL3"};
  static constexpr std::array<const char*, 3> kCompressed{"ZGLN", "ZGL2", "ZGL3"};
  const auto f = static_cast<size_t>(UdmfNodeFormat(state));
  return state.options.compress ? kCompressed[f] : kPlain[f];
}

std::vector<uint8_t> EncodeUdmfNodes(const BuildState& state) {
  std::vector<uint8_t> lump = EncodeGlNodes(state, UdmfNodeFormat(state));
  if (!state.options.compress) return lump;
  const char* m = UdmfNodeMagic(state);
  return CompressLump(lump, {m[0], m[1], m[2], m[3]});
}

}  // namespace tarven
