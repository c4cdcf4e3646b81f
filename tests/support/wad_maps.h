// Reading the maps of a multi-map WAD (such as Freedoom's) in the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/map_records.h"

namespace tarven::testing {

// A lump's name: the bytes of its name field before the first NUL.
std::string EntryName(const DirEntry& e);
std::vector<DirEntry> Directory(const std::vector<uint8_t>& file);
bool IsMapLump(const std::string& name);
// The markers of the maps in a WAD: entries that are followed by THINGS.
std::vector<std::string> MapMarkers(const std::vector<uint8_t>& file);
// One map of a WAD as a WAD of its own: its marker and its lumps (empty when absent).
std::vector<uint8_t> OneMapWad(const std::vector<uint8_t>& file, const std::string& marker);

// A WAD's lumps in order, each its name and bytes.
struct NamedLump {
  std::string name;
  std::vector<uint8_t> bytes;
  bool operator==(const NamedLump&) const = default;
};
std::vector<NamedLump> NamedLumps(const std::vector<uint8_t>& wad);

// The first lump of that name in a one-map WAD (empty when absent), and a
// copy of the WAD with its bytes replaced (the other lumps kept in order).
std::vector<uint8_t> LumpOf(const std::vector<uint8_t>& wad, const std::string& name);
std::vector<uint8_t> WithLump(const std::vector<uint8_t>& wad, const std::string& name, const std::vector<uint8_t>& data);

}  // namespace tarven::testing
