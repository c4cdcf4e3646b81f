// The output PWAD: one map, ten lumps in a fixed order, eleven entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/build_state.h"

namespace tarven {

// One lump of an output WAD: its directory name and its bytes.
struct OutputLump {
  std::array<char, 8> name{};
  std::vector<uint8_t> bytes;
  // Written to the directory as it is instead of this lump's place (a
  // marker entry taken over from the input); `bytes` is then empty.
  std::optional<DirEntry> keptEntry;
  // Bytes of the input written as they are, in place of `bytes` (a lump a
  // whole-WAD rebuild keeps): not copied, so the input must outlive them.
  std::span<const uint8_t> kept;

  std::span<const uint8_t> data() const { return kept.empty() ? std::span<const uint8_t>(bytes) : kept; }
};

// The eleven entries of a built map: its marker, then THINGS, LINEDEFS,
// SIDEDEFS, VERTEXES, SEGS, SSECTORS, NODES, SECTORS, REJECT, BLOCKMAP;
// for a Hexen-format map then BEHAVIOR, and SCRIPTS when it has one.
std::vector<OutputLump> MapLumps(const BuildState& state);

// A WAD of `lumps` back to back from offset 12, then their directory, with
// the identification of `identity`.
std::vector<uint8_t> SerializeWad(const WadHeader& identity, std::span<const OutputLump> lumps);

// The header and the directory of that WAD; the lumps' bytes lie between.
struct WadFrame {
  std::vector<uint8_t> header, directory;
};
WadFrame FrameWad(const WadHeader& identity, std::span<const OutputLump> lumps);

// SerializeWad's bytes written to `path` (as CommitFile does) straight from
// the lumps, without first copying them into one buffer.
void CommitWad(const std::string& path, const WadHeader& identity, std::span<const OutputLump> lumps);

// Lays out the lumps of a finished build (numbered nodes, built blockmap)
// and returns the file's bytes. Prints nothing.
std::vector<uint8_t> SerializeOutputWad(const BuildState& state);

// SerializeOutputWad, then the file itself, written whole or not at all.
void WriteOutputWad(const BuildState& state);

// The eleven directory entries of the output (offsets and sizes not yet set).
std::vector<DirEntry> OutputDirectoryTemplate(const BuildState& state);

}  // namespace tarven
