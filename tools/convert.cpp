// tarven-convert --to hexen|udmf [--fractional N] IN.wad OUT.wad
// Rewrites every Doom-format map of IN.wad in Hexen format or as UDMF, with
// the same geometry, and keeps every other lump. Specials are not
// translated: Hexen lines get no special and the tag in their first
// argument; UDMF maps use the "doom" namespace. --fractional N (UDMF only)
// moves every N-th vertex by (+0.5, +0.25).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/map_convert.h"

namespace {

constexpr char kUsage[] = "usage: tarven-convert --to hexen|udmf [--fractional N] IN.wad OUT.wad\n";

}  // namespace

int main(int argc, char** argv) {
  tarven::convert::ConvertOptions options;
  std::vector<std::string> files;
  bool targetGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--to" && i + 1 < argc) {
      const std::string to = argv[++i];
      if (to != "hexen" && to != "udmf") break;
      options.target = to == "hexen" ? tarven::convert::Target::kHexen : tarven::convert::Target::kUdmf;
      targetGiven = true;
    } else if (arg == "--fractional" && i + 1 < argc) {
      const long every = std::strtol(argv[++i], nullptr, 10);
      if (every <= 0) break;
      options.fractionalEvery = static_cast<uint32_t>(every);
    } else {
      files.push_back(arg);
    }
  }
  const bool fractionalHexen = options.fractionalEvery != 0 && options.target == tarven::convert::Target::kHexen;
  if (!targetGiven || files.size() != 2 || fractionalHexen) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tarven-convert: cannot read %s\n", files[0].c_str());
    return 1;
  }
  const std::vector<uint8_t> wad((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> out;
  try {
    out = tarven::convert::ConvertWad(wad, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarven-convert: %s: %s\n", files[0].c_str(), e.what());
    return 1;
  }
  std::ofstream file(files[1], std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file) {
    std::fprintf(stderr, "tarven-convert: cannot write %s\n", files[1].c_str());
    return 1;
  }
  return 0;
}
