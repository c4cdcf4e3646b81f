// The ZNODES lump of a UDMF map: its GL nodes in the smallest extended GL
// layout that holds them, compressed with -z.
#pragma once

#include <cstdint>
#include <vector>

#include "common/build_state.h"
#include "wad/gl_node_lumps.h"

namespace tarven {

// The smallest layout for nodes with these needs: XGL3 when a partition
// line is fractional or past 16 bits (its lines are 16.16), else XGL2 when
// a seg's linedef number needs 32 bits, else XGLN.
GlNodeFormat SmallestGlNodeFormat(bool wideLinedefs, bool fixedPartitions);

// That layout for the build's GL nodes. A linedef numbered 65535 or more
// needs 32 bits (XGLN keeps 65535 for minisegs). A whole-unit tree's
// partition lines start on whole 16-bit vertices: a dx or dy past 16 bits
// needs XGL3. A 16.16 tree's lines need XGL3 unless every start and
// direction is whole and within 16 bits.
GlNodeFormat UdmfNodeFormat(const BuildState& state);

// The lump's 4-byte magic as written: XGLN, XGL2 or XGL3, or with -z the
// compressed twin ZGLN, ZGL2 or ZGL3.
const char* UdmfNodeMagic(const BuildState& state);

// The GL nodes (after the GL subsector stage) in UdmfNodeFormat, deflated
// with -z.
std::vector<uint8_t> EncodeUdmfNodes(const BuildState& state);

}  // namespace tarven
