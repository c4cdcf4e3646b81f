#include "wad/whole_wad.h"

#include <algorithm>
#include <set>
#include <utility>

#include "wad/wad_reader.h"

namespace tarven {

namespace {

OutputLump Copied(const WadInput& input, int32_t entry) {
  OutputLump lump;
  lump.name = input.directory[static_cast<size_t>(entry)].name;
  lump.kept = LumpBytes(input, entry);
  return lump;
}

}  // namespace

WholeWad AssembleWholeWad(const WadInput& input, std::span<const RebuiltMap> maps) {
  std::set<int32_t> dropped;
  for (const RebuiltMap& m : maps) {
    for (int32_t e : GlLumpsOf(m.info, input.directory)) dropped.insert(e);
  }
  WholeWad out;
  const auto size = static_cast<int32_t>(input.directory.size());
  size_t next = 0;  // the next rebuilt map in directory order
  for (int32_t i = 0; i < size;) {
    const bool mapStarts = next < maps.size() && (maps[next].info.entries.marker == i ||
                                                  (maps[next].info.entries.marker < 0 && maps[next].info.entries.first == i));
    if (mapStarts) {
      const RebuiltMap& m = maps[next++];
      if (m.info.entries.marker >= 0) {
        out.lumps.push_back(Copied(input, i));
      } else {
        OutputLump marker;  // MAP01, empty: THINGS was the first entry
        marker.name = m.lumps[0].name;
        out.lumps.push_back(std::move(marker));
      }
      out.lumps.insert(out.lumps.end(), m.lumps.begin() + 1, m.lumps.end());
      i = m.info.entries.end;
      continue;
    }
    if (dropped.count(i) != 0) {
      ++out.glDropped;
    } else {
      out.lumps.push_back(Copied(input, i));
      ++out.kept;
    }
    ++i;
  }
  return out;
}

}  // namespace tarven
