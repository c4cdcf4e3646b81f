#include "wad/wad_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/console.h"
#include "common/platform.h"
#include "wad/records.h"

namespace tarven {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string EntryName(const DirEntry& e) {
  std::string name(e.name.data(), 8);
  return name.substr(0, name.find('\0'));
}

}  // namespace

void OpenWad(BuildState& state, const std::string& name) {
  state.inputName = name;
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenForReading(name));
  if (!file) throw PlainError(Format("Error: Cannot find WAD file %s", name.c_str()), 1);
  state.file.clear();
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    state.file.insert(state.file.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < chunk.size()) break;
  }
  if (std::ferror(file.get())) ReportFatal("cannot read WAD file %s: %s", name.c_str(), std::strerror(errno));
  ParseWad(state);
}

void ParseWad(BuildState& state) {
  const std::span<const uint8_t> file(state.file);
  if (file.size() < kHeaderBytes) {
    ReportFatal("WAD file %s is shorter than its %zu-byte header", state.inputName.c_str(), kHeaderBytes);
  }
  state.header = DecodeHeader(file);
  const WadHeader& h = state.header;
  state.console.Printf("Opened %c%c%c%c file : %s. %lu dir entries at %lu.\n", h.identification[0],
                       h.identification[1], h.identification[2], h.identification[3], state.inputName.c_str(),
                       static_cast<unsigned long>(static_cast<uint32_t>(h.lumpCount)),
                       static_cast<unsigned long>(static_cast<uint32_t>(h.directoryOffset)));
  if (h.lumpCount == 0) ReportFatal("out of memory (cannot allocate %u bytes)", 0u);
  if (h.lumpCount < 0) ReportFatal("WAD header claims a negative lump count (%d)", h.lumpCount);
  if (h.directoryOffset < 0) ReportFatal("WAD header claims a negative directory offset (%d)", h.directoryOffset);
  // Checked against the file's size before anything is allocated for it.
  const uint64_t dirEnd = static_cast<uint64_t>(h.directoryOffset) + kDirEntryBytes * static_cast<uint64_t>(h.lumpCount);
  if (dirEnd > file.size()) {
    ReportFatal("directory of %d entries at offset %d extends past end of file", h.lumpCount, h.directoryOffset);
  }
  state.directory.clear();
  state.directory.reserve(static_cast<size_t>(h.lumpCount));
  for (int32_t i = 0; i < h.lumpCount; ++i) {
    const size_t at = static_cast<size_t>(h.directoryOffset) + kDirEntryBytes * static_cast<size_t>(i);
    state.directory.push_back(DecodeDirEntry(file.subspan(at, kDirEntryBytes)));
  }
}

bool LumpNameIs(std::span<const char, 8> field, const char* name) {
  char buffer[9] = {};
  for (size_t i = 0; i < 8 && field[i] != '\0'; ++i) buffer[i] = field[i];
  return std::strcmp(buffer, name) == 0;
}

int32_t FindLump(const BuildState& state, const char* name) {
  for (size_t i = 0; i < state.directory.size(); ++i) {
    if (LumpNameIs(state.directory[i].name, name)) return static_cast<int32_t>(i);
  }
  ReportFatal("Cannot find %s", name);
}

std::span<const uint8_t> LumpBytes(const BuildState& state, int32_t index) {
  const DirEntry& e = state.directory[static_cast<size_t>(index)];
  const std::string name = EntryName(e);
  if (e.lumpOffset < 0 || e.lumpSize < 0) ReportFatal("lump %s has a negative offset or size", name.c_str());
  if (static_cast<uint64_t>(e.lumpOffset) + static_cast<uint64_t>(e.lumpSize) > state.file.size()) {
    ReportFatal("lump %s extends past end of file", name.c_str());
  }
  return std::span<const uint8_t>(state.file).subspan(static_cast<size_t>(e.lumpOffset), static_cast<size_t>(e.lumpSize));
}

}  // namespace tarven
