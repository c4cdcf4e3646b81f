// tarven-extract IN.wad MAP OUT.wad
// Copies one map of a WAD (its marker and the map lumps after it) into a
// one-map PWAD, so that any map of a multi-map WAD can be built.
// tarven-extract IN.wad --list prints the map markers it finds.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "wad/record_codec.h"

namespace {

// Cuts the name at its first NUL. A name that fills all 8 bytes has none: find() then returns npos
// and substr() keeps the whole name.
std::string EntryName(const tarven::DirEntry& e) {
  std::string name(e.name.data(), 8);
  return name.substr(0, name.find('\0'));
}

// Used in two ways: an entry with one of these names cannot be a map marker, and the first entry
// without one ends the map being copied.
const std::set<std::string> kMapLumps = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS",
                                         "NODES",  "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: tarven-extract IN.wad MAP OUT.wad | tarven-extract IN.wad --list\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened also ends here, since reading from the failed stream yields no
  // bytes.
  if (file.size() < tarven::kHeaderBytes) {
    std::fprintf(stderr, "tarven-extract: %s is not a WAD\n", argv[1]);
    return 1;
  }
  const tarven::WadHeader header = tarven::DecodeHeader(file);
  std::vector<tarven::DirEntry> dir;
  for (int32_t i = 0; i < header.lumpCount; ++i) {
    const size_t at = static_cast<size_t>(header.directoryOffset) + 16 * static_cast<size_t>(i);
    // The whole entry must lie inside the file before subspan may take it.
    if (at + 16 > file.size()) return 1;
    dir.push_back(tarven::DecodeDirEntry(std::span<const uint8_t>(file).subspan(at, 16)));
  }
  const std::string wanted = argv[2];
  // Written as i + 1 < size so that an empty directory does not wrap around below zero.
  for (size_t i = 0; i + 1 < dir.size(); ++i) {
    // A marker is recognised by its position before THINGS, not by its spelling, so map names of
    // any form are found.
    const bool isMap = EntryName(dir[i + 1]) == "THINGS" && !kMapLumps.count(EntryName(dir[i]));
    if (!isMap) continue;
    if (wanted == "--list") {
      std::printf("%s\n", EntryName(dir[i]).c_str());
      continue;
    }
    // The copy below returns from main, so of several maps with the same name the first is taken.
    if (EntryName(dir[i]) != wanted) continue;
    std::vector<tarven::DirEntry> out{dir[i]};
    out[0].lumpOffset = 0;
    out[0].lumpSize = 0;
    std::vector<uint8_t> bytes;
    tarven::ByteWriter w(bytes);
    // Puts the header in place first, so that bytes.size() is a true file position for each lump.
    // Its identifier, count and directory offset are still the input's and are overwritten at the
    // end.
    tarven::EncodeHeader(w, header);
    for (size_t k = i + 1; k < dir.size() && kMapLumps.count(EntryName(dir[k])); ++k) {
      tarven::DirEntry e = dir[k];
      const auto data = std::span<const uint8_t>(file).subspan(static_cast<size_t>(e.lumpOffset),
                                                               static_cast<size_t>(e.lumpSize));
      // Must come before the bytes are appended, while the end of the buffer is still the start of
      // this lump.
      e.lumpOffset = static_cast<int32_t>(bytes.size());
      w.Bytes(data);
      out.push_back(e);
    }
    const auto dirOffset = static_cast<uint32_t>(bytes.size());
    for (const auto& e : out) tarven::EncodeDirEntry(w, e);
    bytes[0] = 'P';
    // Little-endian, lowest byte first: 11 entries are stored as 11, 0, 0, 0.
    for (int b = 0; b < 4; ++b) bytes[4 + b] = static_cast<uint8_t>(out.size() >> (8 * b));
    for (int b = 0; b < 4; ++b) bytes[8 + b] = static_cast<uint8_t>(dirOffset >> (8 * b));
    std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    return 0;
  }
  if (wanted == "--list") return 0;
  std::fprintf(stderr, "tarven-extract: no map %s in %s\n", argv[2], argv[1]);
  return 1;
}
