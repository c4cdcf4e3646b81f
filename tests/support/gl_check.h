// Structural checks of the GL nodes a build writes in SSECTORS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/wad_check.h"

namespace tarven::testing {

// The GL nodes as decoded, whatever their layout: XGLN, XGL2, XGL3, or a
// compressed one's body once inflated and given its uncompressed magic.
struct GlNodesData {
  struct Point {
    int64_t x, y;  // 16.16 fixed point
    auto operator<=>(const Point&) const = default;
  };
  struct Seg {
    uint32_t start, partner;
    uint32_t linedef;  // 0xFFFFFFFF for a miniseg, whatever the layout's width
    uint8_t side;
  };
  struct Node {
    int64_t x, y, dx, dy;  // 16.16 fixed point
    int16_t box[8];
    uint32_t child[2];
  };
  uint32_t ownVertices = 0;
  std::vector<Point> vertices;  // VERTEXES' (as 16.16), then the added ones
  std::vector<uint32_t> segCounts;
  std::vector<Seg> segs;
  std::vector<Node> nodes;
};

// Decodes the lump against the map's VERTEXES, or against `own` (the map's
// vertices in 16.16, as a UDMF map's TEXTMAP gives them) when given;
// nullopt with `error` set when the lump is malformed.
std::optional<GlNodesData> DecodeGlNodes(const std::vector<uint8_t>& lump, const std::vector<uint8_t>& vertexes,
                                         std::string& error, const std::vector<GlNodesData::Point>* own = nullptr);

// The Doom-format lumps the checks read, made from a built UDMF map's
// TEXTMAP by the map reader, with its ZNODES (inflated when compressed) in
// SSECTORS and no NODES (a UDMF map has no classic tree to hold its GL tree
// against). VERTEXES holds TEXTMAP's vertices rounded to whole units; `own`
// receives them as TEXTMAP gives them, in 16.16. nullopt with `error` set
// when TEXTMAP does not read or ZNODES does not inflate.
std::optional<std::vector<uint8_t>> DoomViewOfUdmf(const std::vector<uint8_t>& wad, std::string& error,
                                                   std::vector<GlNodesData::Point>& own);

struct GlCheck {
  std::vector<std::string> problems;  // empty when sound
  // Leaves holding segs that do not bound their region (the classic rules
  // put them there): their GL subsector has no area, or runs out to such a
  // seg and back.
  std::vector<uint32_t> strayLeaves;
  // Of them, those with a seg facing away from the inside of a loop wider
  // than the rounding: a seg on a partition that the rules put behind it.
  size_t facingAway = 0;
  PointLocation points;      // sampled points located through the GL tree
  size_t strayMisses = 0;    // of the misses, those landing in a stray leaf
  // Minisegs with no partner although a subsector lies across them (a point
  // just beyond the miniseg's middle lands inside another subsector's loop),
  // and of them those next to a stray leaf. None has a miniseg running back
  // over its two ends across (that fails the check): the loop across has a
  // point on the stretch where this one has none, or the other way round.
  size_t openWithoutPartner = 0;
  size_t openWithoutPartnerByStray = 0;
  std::vector<std::string> openExamples;  // the first few of the others
};

// Every GL subsector a closed, convex (within the rounding of the cut
// points), clockwise loop holding every seg of its leaf in NODES; every real
// seg on its linedef, on its side;
// partners symmetric with the same two ends, and none missed (two minisegs
// of two loops over the same two ends, each the other's way back); the GL tree the one of NODES
// (XNOD), record for record; points sampled in each sector located through
// the GL tree into a subsector of that sector (the sector of its first real
// seg's side). Expects a WAD that passes CheckBuiltWad, built with -g; or a
// built UDMF map (TEXTMAP and ZNODES in any GL layout, compressed or not),
// read through its TEXTMAP, whose GL tree has no NODES to match: its stray
// leaves are then only those of no area.
GlCheck CheckGlNodes(const std::vector<uint8_t>& wad, size_t pointsPerSector = 8);

}  // namespace tarven::testing
