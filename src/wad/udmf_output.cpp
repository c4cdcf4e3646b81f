/*
 * Lays out the output lumps of a UDMF map in one pass over the map's directory entries: the marker
 * first, then the copied lumps, with the built nodes and reject slipped in right after TEXTMAP.
 * Copied lumps are views into `input.file`, so that buffer must outlive the returned list
 * unchanged; built lumps own their bytes.
 */
#include "wad/udmf_output.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "wad/wad_reader.h"

namespace tarven {

namespace {

OutputLump Named(const char* name) {
  OutputLump lump;
  std::memcpy(lump.name.data(), name, std::strlen(name));
  return lump;
}

OutputLump Kept(const WadInput& input, int32_t entry) {
  OutputLump lump;
  lump.name = input.directory[static_cast<size_t>(entry)].name;
  lump.kept = LumpBytes(input, entry);
  return lump;
}

}  // namespace

std::vector<OutputLump> UdmfMapLumps(const BuildState& state, std::vector<uint8_t> znodes) {
  const WadInput& input = state.input;
  const int32_t end = std::min(state.map.end, static_cast<int32_t>(input.directory.size()));
  std::vector<OutputLump> lumps;
  if (state.map.marker >= 0) {
    // A marker that holds bytes keeps them: its input entry's offset would
    // point into another lump of the output.
    const DirEntry& marker = input.directory[static_cast<size_t>(state.map.marker)];
    if (marker.lumpSize != 0) {
      lumps.push_back(Kept(input, state.map.marker));
    } else {
      lumps.push_back(Named(""));
      lumps.back().name = marker.name;
      // FrameWad writes a kept entry as it stands, so the marker's original offset survives in the
      // output.
      lumps.back().keptEntry = marker;
    }
  } else {
    lumps.push_back(Named("MAP01"));
  }
  bool ended = false;
  bool nodesWritten = false;
  for (int32_t i = state.map.first; i < end; ++i) {
    const std::string name = EntryName(input.directory[static_cast<size_t>(i)]);
    if (name == "ZNODES" || name == "BLOCKMAP" || name == "REJECT") continue;
    lumps.push_back(Kept(input, i));
    // `znodes` is moved out below, so a second TEXTMAP must not insert it again.
    if (name == "TEXTMAP" && !nodesWritten) {
      OutputLump nodes = Named("ZNODES");
      nodes.bytes = std::move(znodes);
      lumps.push_back(std::move(nodes));
      if (!state.reject.empty()) {
        OutputLump reject = Named("REJECT");
        reject.bytes = state.reject;
        lumps.push_back(std::move(reject));
      }
      nodesWritten = true;
    }
    // Skipped lumps never reach this, so ENDMAP followed by a stale REJECT still counts as ended.
    ended = name == "ENDMAP";
  }
  if (!ended) lumps.push_back(Named("ENDMAP"));
  return lumps;
}

}  // namespace tarven
