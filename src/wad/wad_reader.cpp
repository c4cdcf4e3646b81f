/*
 * Loads a WAD into one buffer and decodes its header and directory, then answers lookups from
 * them. OpenWad and ParsedWad differ only in where the bytes come from; both end in ParseWad,
 * which must succeed before FindLump or LumpBytes is used. Lump bytes are handed out as views of
 * `input.file`, so they hold only while that buffer is neither resized nor freed.
 */
#include "wad/wad_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <utility>

#include "common/console.h"
#include "common/platform.h"
#include "wad/record_codec.h"

namespace tarven {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string EntryName(const DirEntry& e) {
  // A name that fills all 8 bytes has no NUL: find gives npos and substr keeps the whole name.
  std::string name(e.name.data(), 8);
  return name.substr(0, name.find('\0'));
}

void OpenWad(WadInput& input, Console& console, const std::string& name) {
  input.name = name;
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenForReading(name));
  if (!file) throw PlainError(Format("Error: Cannot find WAD file %s", name.c_str()), 1);
  // Read straight into the buffer, sized by the file's length where it has
  // one (a pipe has none and grows it as it goes).
  size_t room = 1 << 16;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long length = std::ftell(file.get());
    // Reading one byte brings out an error that opening and seeking can miss; the second rewind
    // clears the error flag and returns to the start.
    std::rewind(file.get());
    // A name that opens but cannot be read (a directory) is no WAD file, and
    // the length it claims is no size to reserve.
    if (std::fgetc(file.get()) == EOF && std::ferror(file.get())) {
      throw PlainError(Format("Error: Cannot find WAD file %s", name.c_str()), 1);
    }
    std::rewind(file.get());
    // The spare byte makes the first read fall short, which ends the loop: a 1000-byte file asks
    // for 1001 and gets 1000.
    if (length > 0) room = static_cast<size_t>(length) + 1;
  }
  input.file.clear();
  for (size_t used = 0;;) {
    input.file.resize(used + room);
    const size_t got = std::fread(input.file.data() + used, 1, room, file.get());
    used += got;
    if (got < room) {
      input.file.resize(used);
      break;
    }
    // Doubles the buffer on each full read: 65536 bytes, then 131072, then 262144.
    room = used;
  }
  // A short read means either end of file or an error; only ferror tells them apart.
  if (std::ferror(file.get())) ReportFatal("cannot read WAD file %s: %s", name.c_str(), std::strerror(errno));
  ParseWad(input, console);
}

WadInput ParsedWad(std::vector<uint8_t> file, Console& console, const std::string& name) {
  WadInput input;
  input.name = name;
  input.file = std::move(file);
  ParseWad(input, console);
  return input;
}

void ParseWad(WadInput& input, Console& console) {
  const std::span<const uint8_t> file(input.file);
  if (file.size() < kHeaderBytes) {
    ReportFatal("WAD file %s is shorter than its %zu-byte header", input.name.c_str(), kHeaderBytes);
  }
  input.header = DecodeHeader(file);
  const WadHeader& h = input.header;
  // Printed before the checks below, so a WAD refused for its counts is still reported; negative
  // values show as large unsigned ones.
  console.Printf("Opened %c%c%c%c file : %s. %lu dir entries at %lu.\n", h.identification[0],
                       h.identification[1], h.identification[2], h.identification[3], input.name.c_str(),
                       static_cast<unsigned long>(static_cast<uint32_t>(h.lumpCount)),
                       static_cast<unsigned long>(static_cast<uint32_t>(h.directoryOffset)));
  if (h.lumpCount == 0) ReportFatal("out of memory (cannot allocate %u bytes)", 0u);
  if (h.lumpCount < 0) ReportFatal("WAD header claims a negative lump count (%d)", h.lumpCount);
  if (h.directoryOffset < 0) ReportFatal("WAD header claims a negative directory offset (%d)", h.directoryOffset);
  // Checked against the file's size before anything is allocated for it.
  const uint64_t dirEnd = static_cast<uint64_t>(h.directoryOffset) + kDirEntryBytes * static_cast<uint64_t>(h.lumpCount);
  // Both fields are known to be non-negative here, and the 64-bit sum cannot wrap. A directory
  // ending exactly at the end of the file passes.
  if (dirEnd > file.size()) {
    ReportFatal("directory of %d entries at offset %d extends past end of file", h.lumpCount, h.directoryOffset);
  }
  input.directory.clear();
  input.directory.reserve(static_cast<size_t>(h.lumpCount));
  for (int32_t i = 0; i < h.lumpCount; ++i) {
    const size_t at = static_cast<size_t>(h.directoryOffset) + kDirEntryBytes * static_cast<size_t>(i);
    input.directory.push_back(DecodeDirEntry(file.subspan(at, kDirEntryBytes)));
  }
}

bool LumpNameIs(std::span<const char, 8> field, const char* name) {
  // The ninth byte stays NUL, so strcmp is bounded even for a full 8-character field.
  char buffer[9] = {};
  for (size_t i = 0; i < 8 && field[i] != '\0'; ++i) buffer[i] = field[i];
  return std::strcmp(buffer, name) == 0;
}

int32_t FindLump(const BuildState& state, const char* name) {
  const auto& directory = state.input.directory;
  // Negative bounds are raised to 0 before the cast, which would otherwise turn them into huge
  // indexes.
  const size_t end = std::min(directory.size(), static_cast<size_t>(std::max(state.map.end, 0)));
  for (size_t i = static_cast<size_t>(std::max(state.map.first, 0)); i < end; ++i) {
    if (LumpNameIs(directory[i].name, name)) return static_cast<int32_t>(i);
  }
  ReportFatal("Cannot find %s", name);
}

std::span<const uint8_t> LumpBytes(const WadInput& input, int32_t index) {
  const DirEntry& e = input.directory[static_cast<size_t>(index)];
  const std::string name = EntryName(e);
  if (e.lumpOffset < 0 || e.lumpSize < 0) ReportFatal("lump %s has a negative offset or size", name.c_str());
  // Added in 64 bits, since two large int32_t values would overflow. An empty lump must also have
  // its offset within the file.
  if (static_cast<uint64_t>(e.lumpOffset) + static_cast<uint64_t>(e.lumpSize) > input.file.size()) {
    ReportFatal("lump %s extends past end of file", name.c_str());
  }
  return std::span<const uint8_t>(input.file).subspan(static_cast<size_t>(e.lumpOffset), static_cast<size_t>(e.lumpSize));
}

}  // namespace tarven
