/*
 * Lists the maps available on this machine and loads them on request. GoldenAndFreedoomMaps only
 * names them, reading the Freedoom files for their markers; MapSourceBytes later turns an entry
 * into WAD bytes.
 */
#include "support/map_sources.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "support/test_paths.h"
#include "support/wad_maps.h"

namespace tarven::testing {

std::vector<MapSource> GoldenAndFreedoomMaps() {
  std::vector<MapSource> out;
  if (auto dir = GoldenDir()) {
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
      if (entry.path().extension() == ".wad") out.push_back({"golden_" + entry.path().stem().string(), entry.path(), ""});
    }
  }
  for (const std::string wad : {"freedoom1.wad", "freedoom2.wad"}) {
    if (const auto path = FreedoomWad(wad)) {
      for (const std::string& m : MapMarkers(ReadFileBytes(*path))) out.push_back({wad.substr(0, 9) + "_" + m, *path, m});
    }
  }
  for (MapSource& s : out) {
    for (char& c : s.label) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
  }
  // Directory iteration has no set order, so without the sort the list could differ between
  // machines.
  std::sort(out.begin(), out.end(), [](const MapSource& a, const MapSource& b) { return a.label < b.label; });
  if (out.empty()) out.push_back({"absent", "", ""});
  return out;
}

std::vector<uint8_t> MapSourceBytes(const MapSource& source) {
  // Keyed by path, so the many maps of one Freedoom file share a single read and only the cutting
  // out is repeated.
  static std::map<std::string, std::vector<uint8_t>> cache;  // each WAD read once per process
  auto it = cache.find(source.wad);
  if (it == cache.end()) it = cache.emplace(source.wad, ReadFileBytes(source.wad)).first;
  return source.map.empty() ? it->second : OneMapWad(it->second, source.map);
}

}  // namespace tarven::testing
