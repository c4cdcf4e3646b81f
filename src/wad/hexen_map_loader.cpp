#include "wad/hexen_map_loader.h"

#include <algorithm>

#include "common/console.h"
#include "wad/map_loader.h"
#include "wad/record_codec.h"
#include "wad/wad_reader.h"

namespace tarven {

namespace {

// Things are carried, never read: only their count and bytes matter.
void ReadHexenThingsLump(BuildState& state) {
  const auto bytes = FindMapLump(state, "THINGS", "Must have at least 1 thing", &state.thingsEntry);
  state.thingCount = static_cast<uint32_t>(bytes.size() / kHexenThingBytes);
  state.things.assign(bytes.begin(), bytes.end());
}

// The tree reads a linedef's ends and sides alone, which both formats hold
// alike; the special and its arguments stay in the Hexen record.
void ReadHexenLinedefsLump(BuildState& state) {
  const auto bytes = FindMapLump(state, "LINEDEFS", "Couldn't find any Linedefs");
  const size_t count = bytes.size() / kHexenLineDefBytes;
  state.hexenLinedefs.clear();
  state.hexenLinedefs.reserve(count);
  state.linedefs.clear();
  state.linedefs.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const HexenLineDef h = DecodeHexenLineDef(bytes.subspan(i * kHexenLineDefBytes));
    state.hexenLinedefs.push_back(h);
    state.linedefs.push_back(LineDef{h.start, h.end, h.flags, h.special, 0, h.right, h.left});
  }
}

// SCRIPTS is optional; it belongs to the map only inside its entries.
int32_t FindOptionalLump(const BuildState& state, const char* name) {
  const auto& dir = state.input.directory;
  const size_t end = std::min(dir.size(), static_cast<size_t>(std::max(state.map.end, 0)));
  for (size_t i = static_cast<size_t>(std::max(state.map.first, 0)); i < end; ++i) {
    if (LumpNameIs(dir[i].name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

void LoadHexenMap(BuildState& state) {
  ReadHexenThingsLump(state);
  ReadHexenLinedefsLump(state);
  ReadVertexesLump(state);
  ReadSidedefsLump(state);
  ReadSectorsLump(state);
  state.behaviorEntry = FindLump(state, "BEHAVIOR");
  LumpBytes(state.input, state.behaviorEntry);  // checked to lie inside the file now, not at output
  state.scriptsEntry = FindOptionalLump(state, "SCRIPTS");
  if (state.scriptsEntry >= 0) LumpBytes(state.input, state.scriptsEntry);
  state.console.Printf("Hexen-format map: THINGS, LINEDEFS and BEHAVIOR%s kept as read\n",
                       state.scriptsEntry >= 0 ? " and SCRIPTS" : "");
}

}  // namespace tarven
