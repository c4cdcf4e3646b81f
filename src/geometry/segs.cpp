#include "geometry/segs.h"

#include <cfloat>

#include "common/console.h"
#include "geometry/arc_tangent.h"

// Doubles evaluated in a wider format (x87 maths on 32-bit x86) would give
// other angles and cut points: such a build must use SSE2 (-mfpmath=sse).
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double precision");

namespace tarven {

uint16_t SegAngle(int32_t dx, int32_t dy) {
  const double r = ArcTangent(dy, dx);  // correctly rounded, so the same everywhere
  double p = r * 10430.378350470453;  // the double nearest 32768/pi
  if (p < 0.0) p = p + 65536.0;
  return static_cast<uint16_t>(static_cast<int32_t>(p));
}

SegList MakeSegs(BuildState& state) {
  state.console.Print("Creating Segs ..........\n");
  SegList segs;
  const auto& vertices = state.vertices;
  for (size_t i = 0; i < state.linedefs.size(); ++i) {
    const LineDef& l = state.linedefs[i];
    if (l.right == kNoSidedef && l.left == kNoSidedef) continue;
    if (i > 0xFFFF) ReportFatal("linedef %zu has a side, but a seg can refer only to linedefs 0 to 65535", i);
    const Vertex& a = vertices[l.start];
    const Vertex& b = vertices[l.end];
    // Differences in 32 bits: a line longer than 32767 units keeps its true direction.
    const int32_t dx = int32_t{b.x} - int32_t{a.x};
    const int32_t dy = int32_t{b.y} - int32_t{a.y};
    const auto linedef = static_cast<uint16_t>(i);
    if (l.right != kNoSidedef) segs.push_back(Seg{l.start, l.end, SegAngle(dx, dy), linedef, 0, 0});
    if (l.left != kNoSidedef) segs.push_back(Seg{l.end, l.start, SegAngle(-dx, -dy), linedef, 1, 0});
  }
  return segs;
}

SegBounds SegListBounds(std::span<const Vertex> vertices, std::span<const Seg> list) {
  int16_t minX = 32767, maxX = -32767, minY = 32767, maxY = -32767;
  for (const Seg& s : list) {
    for (uint32_t v : {s.start, s.end}) {
      const Vertex& p = vertices[v];
      if (p.x < minX) minX = p.x;
      if (p.x > maxX) maxX = p.x;
      if (p.y < minY) minY = p.y;
      if (p.y > maxY) maxY = p.y;
    }
  }
  return SegBounds{minX, maxX, minY, maxY};
}

void FindSegBounds(BuildState& state, std::span<const Seg> list) { state.bounds = SegListBounds(state.vertices, list); }

}  // namespace tarven
