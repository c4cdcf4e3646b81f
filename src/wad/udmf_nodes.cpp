#include "wad/udmf_nodes.h"

#include <algorithm>
#include <array>

#include "common/gl_records.h"
#include "wad/compressed_lump.h"

namespace tarven {

namespace {

// A map unit in a 16.16 line.
constexpr int64_t kFixedUnit = 65536;

}  // namespace

GlNodeFormat SmallestGlNodeFormat(bool wideLinedefs, bool fixedPartitions) {
  if (fixedPartitions) return GlNodeFormat::kXgl3;
  return wideLinedefs ? GlNodeFormat::kXgl2 : GlNodeFormat::kXgln;
}

GlNodeFormat UdmfNodeFormat(const BuildState& state) {
  const bool wide = std::any_of(state.gl.segs.begin(), state.gl.segs.end(),
                                [](const GlSeg& s) { return s.linedef != kMiniseg && s.linedef >= 0xFFFF; });
  auto fits = [](int64_t d) { return d >= INT16_MIN && d <= INT16_MAX; };
  if (state.Fractional()) {
    // A 16.16 line fits the 16-bit layouts only when it is whole and short.
    auto whole = [&](int64_t v) { return v % kFixedUnit == 0 && fits(v / kFixedUnit); };
    const bool fixedLines = std::any_of(state.fixedNodes.begin(), state.fixedNodes.end(), [&](const FixedNode& n) {
      return !whole(n.line.x) || !whole(n.line.y) || !whole(n.line.dx) || !whole(n.line.dy);
    });
    return SmallestGlNodeFormat(wide, fixedLines);
  }
  // Every partition starts on a whole 16-bit vertex; its dx and dy are whole
  // too, but may need more than 16 bits.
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
