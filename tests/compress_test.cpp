// Compressed extended nodes: the lump helper, and -z on whole runs.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/console.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"
#include "support/zlib_stream.h"
#include "wad/compressed_lump.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// What zlib itself makes of `body` at `level`.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& body, int level) {
  uLongf size = compressBound(static_cast<uLong>(body.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, body.data(), static_cast<uLong>(body.size()), level), Z_OK);
  out.resize(size);
  return out;
}

// Lumps of every shape: the magic alone, a few bytes, and a large one of
// near-copies of a block of few letters, in which each level of deflate
// finds other matches (see below).
std::vector<std::vector<uint8_t>> SampleLumps() {
  uint32_t noise = 12345;
  auto next = [&noise] {
    noise = noise * 1103515245u + 12345u;
    return noise >> 16;
  };
  std::vector<uint8_t> block(1500);  // sizes found to part level 6 from every other
  for (uint8_t& b : block) b = static_cast<uint8_t>(next() % 4);
  std::vector<uint8_t> large = Bytes("XNOD");
  for (int copy = 0; copy < 40; ++copy) {
    std::vector<uint8_t> near = block;
    for (int flip = 0; flip < 8; ++flip) near[next() % near.size()] ^= 1;
    large.insert(large.end(), near.begin(), near.end());
  }
  return {Bytes("XNOD"), Bytes("XGLNabc"), large};
}

TEST(CompressLump, MagicThenTheZlibStreamOfTheRest) {
  for (const std::vector<uint8_t>& lump : SampleLumps()) {
    for (const std::array<char, 4> magic : {std::array<char, 4>{'Z', 'N', 'O', 'D'}, {'Z', 'G', 'L', 'N'}}) {
      const std::string label = std::string(magic.begin(), magic.end()) + " of " + std::to_string(lump.size());
      const std::vector<uint8_t> out = CompressLump(lump, magic);
      ASSERT_GE(out.size(), 4u) << label;
      EXPECT_EQ(std::memcmp(out.data(), magic.data(), 4), 0) << label;
      const std::vector<uint8_t> body(lump.begin() + 4, lump.end());
      const std::vector<uint8_t> stream(out.begin() + 4, out.end());
      // The same bytes as zlib's own level 6: the level and the stream's
      // parameters are part of the output.
      EXPECT_EQ(stream, Reference(body, 6)) << label;
      EXPECT_EQ(InflateZlib(stream), body) << label;
    }
  }
}

// The large sample tells the neighbouring levels apart, so that the test
// above pins the level.
TEST(CompressLump, SampleTellsTheLevelsApart) {
  const std::vector<uint8_t> lump = SampleLumps().back();
  const std::vector<uint8_t> body(lump.begin() + 4, lump.end());
  for (const int other : {5, 7, 9}) EXPECT_NE(Reference(body, other), Reference(body, 6)) << other;
}

TEST(CompressLump, RefusesALumpWithoutItsMagic) {
  EXPECT_THROW(CompressLump(Bytes("XNO"), {'Z', 'N', 'O', 'D'}), FatalError);
}

// zlib's memory failing at any of its allocations is the run's out of
// memory (which it frames), never an abort, a leak or other bytes.
struct FailingMemory {
  int left;  // allocations granted before the failure
  static void* Alloc(void* opaque, unsigned items, unsigned size) {
    int& left = static_cast<FailingMemory*>(opaque)->left;
    return left-- > 0 ? std::calloc(items, size) : nullptr;
  }
  static void Release(void*, void* block) { std::free(block); }
};

TEST(CompressLump, OutOfMemoryInZlibIsTheRunsOutOfMemory) {
  const std::vector<uint8_t> lump = SampleLumps().back();
  const std::vector<uint8_t> expected = CompressLump(lump, {'Z', 'N', 'O', 'D'});
  int failures = 0;
  for (int granted = 0; granted < 32; ++granted) {
    FailingMemory memory{granted};
    try {
      EXPECT_EQ(CompressLump(lump, {'Z', 'N', 'O', 'D'}, {FailingMemory::Alloc, FailingMemory::Release, &memory}),
                expected);
      break;
    } catch (const std::bad_alloc&) {
      ++failures;
    }
  }
  EXPECT_GT(failures, 0) << "zlib never asked for memory";
}

// The lumps of a WAD in directory order.
std::vector<Lump> LumpsOf(const std::vector<uint8_t>& wad) {
  std::vector<Lump> lumps;
  for (const DirEntry& e : Directory(wad)) {
    lumps.push_back({EntryName(e), std::vector<uint8_t>(wad.begin() + e.lumpOffset,
                                                        wad.begin() + e.lumpOffset + e.lumpSize)});
  }
  return lumps;
}

// The map mapgen makes of `args`, with its marker renamed.
std::vector<Lump> Generated(const fs::path& dir, const std::string& args, const std::string& marker) {
  const fs::path file = dir / (marker + ".wad");
  const RunResult r = RunShell(MapgenBinary() + " " + args + " " + ShellQuoted(file.string()));
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<Lump> lumps = LumpsOf(ReadFileBytes(file));
  if (!lumps.empty()) lumps[0].name = marker;
  return lumps;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool StartsWith(const std::vector<uint8_t>& lump, const char* magic) {
  return lump.size() >= 4 && std::memcmp(lump.data(), magic, 4) == 0;
}

// Each run with -z against the same run without it: the same lumps, except
// that every XNOD lump is ZNOD with the zlib stream of the XNOD lump's rest;
// the console names ZNOD where it named XNOD. In `in.wad`: MAP01 of classic
// size, MAP02 past the classic limits (a first seg past 65535).
TEST(CompressedNodes, EachXnodLumpBecomesZnodOfTheSameBody) {
  ScratchDir dir;
  std::vector<Lump> lumps = Generated(dir.path(), "--linedefs 600 --seed 3", "MAP01");
  const std::vector<Lump> big = Generated(dir.path(), "--linedefs 45000", "MAP02");
  lumps.insert(lumps.end(), big.begin(), big.end());
  WriteFileBytes(dir / "in.wad", MakeWad(lumps));

  struct Case {
    std::vector<std::string> plain;  // the run without -z; the -z run adds it in front
    const char* compress;
    size_t compressed;  // NODES lumps the -z run compresses
  };
  const Case cases[] = {
      {{"in.wad", "out.wad"}, "-z", 0},  // classic records fit: nothing changes
      {{"-x", "in.wad", "out.wad"}, "-z", 1},
      {{"-m", "MAP02", "in.wad", "out.wad"}, "--compress", 1},
      {{"--all", "in.wad", "out.wad"}, "-z", 1},
      {{"--all", "-x", "in.wad", "out.wad"}, "--compress", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> zArgs = {c.compress};
    zArgs.insert(zArgs.end(), c.plain.begin(), c.plain.end());
    const std::string label = ::testing::PrintToString(zArgs);
    const RunResult plain = RunTarvenIn(dir.path(), c.plain);
    ASSERT_EQ(plain.status, 0) << label << ": " << plain.output;
    const std::vector<uint8_t> plainWad = ReadFileBytes(dir / "out.wad");
    const RunResult z = RunTarvenIn(dir.path(), zArgs);
    ASSERT_EQ(z.status, 0) << label << ": " << z.output;
    const std::vector<uint8_t> zWad = ReadFileBytes(dir / "out.wad");

    EXPECT_EQ(z.output, Replaced(plain.output, "Extended nodes (XNOD)", "Extended nodes (ZNOD)")) << label;
    if (c.compressed == 0) {
      EXPECT_EQ(zWad, plainWad) << label;
    }
    const std::vector<Lump> want = LumpsOf(plainWad), got = LumpsOf(zWad);
    ASSERT_EQ(got.size(), want.size()) << label;
    size_t compressed = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name) << label;
      if (want[i].name != "NODES" || !StartsWith(want[i].data, "XNOD")) {
        EXPECT_EQ(got[i].data, want[i].data) << label << ": " << want[i].name << " (entry " << i << ")";
        continue;
      }
      ++compressed;
      ASSERT_TRUE(StartsWith(got[i].data, "ZNOD")) << label << ": entry " << i;
      const std::vector<uint8_t> stream(got[i].data.begin() + 4, got[i].data.end());
      const std::vector<uint8_t> body(want[i].data.begin() + 4, want[i].data.end());
      EXPECT_EQ(InflateZlib(stream), body) << label << ": entry " << i;
      // zlib's own stream of it, block boundaries (its memory level) included.
      EXPECT_EQ(stream, Reference(body, 6)) << label << ": entry " << i;
    }
    EXPECT_EQ(compressed, c.compressed) << label;
    if (c.plain[0] != std::string("--all")) {
      EXPECT_EQ(CheckBuiltWad(plainWad), std::vector<std::string>{}) << label;
      EXPECT_EQ(CheckBuiltWad(zWad), std::vector<std::string>{}) << label;
    }
  }
}

// The structural checker reads ZNOD as the XNOD it holds, and a stream
// with a wrong checksum is a problem, not a pass.
TEST(CompressedNodes, CheckerInflatesThemAndRefusesADamagedStream) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(Generated(dir.path(), "--linedefs 600 --seed 3", "MAP01")));
  ASSERT_EQ(RunTarvenIn(dir.path(), {"-x", "-z", "-q", "in.wad", "out.wad"}).status, 0);
  std::vector<uint8_t> wad = ReadFileBytes(dir / "out.wad");
  EXPECT_EQ(CheckBuiltWad(wad), std::vector<std::string>{});
  for (const DirEntry& e : Directory(wad)) {
    if (EntryName(e) == "NODES") wad[static_cast<size_t>(e.lumpOffset + e.lumpSize - 1)] ^= 1;  // Adler-32
  }
  EXPECT_EQ(CheckBuiltWad(wad), std::vector<std::string>{"NODES (ZNOD) is not one whole zlib stream"});
}

// An XNOD body walked record by record: true when its counts account for
// every byte (the own and added vertices, subsectors, segs, nodes).
bool IsXnodBody(const std::vector<uint8_t>& b) {
  size_t at = 0;
  auto count = [&](size_t recordBytes) {
    if (at + 4 > b.size()) return false;
    const uint64_t n = static_cast<uint64_t>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | uint64_t{b[at + 3]} << 24;
    at += 4;
    if (n * recordBytes > b.size() - at) return false;
    at += n * recordBytes;
    return true;
  };
  at = 4;  // the map's own vertex count
  return b.size() >= 4 && count(8) && count(4) && count(11) && count(32) && at == b.size();
}

// Another node builder's compressed extended nodes, read as bytes only: the
// same magic, then one whole zlib stream of the same kind (its first header
// byte the same as ours: deflate with a 32 KB window, no preset dictionary)
// that holds exactly an XNOD body, as ours does. (The header's level class
// differs: it is only informative.)
TEST(CompressedNodes, LayoutMatchesAnotherBuildersCompressedNodes) {
  if (RunShell("command -v zdbsp >/dev/null").status != 0) TARVEN_SKIP_OR_FAIL("zdbsp is not installed");
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(Generated(dir.path(), "--linedefs 600 --seed 3", "MAP01")));
  ASSERT_EQ(RunTarvenIn(dir.path(), {"-x", "-z", "-q", "in.wad", "ours.wad"}).status, 0);
  const RunResult theirs = RunShell("cd " + ShellQuoted(dir.path().string()) +
                                    " && zdbsp -X -z -o theirs.wad in.wad >/dev/null 2>&1");
  ASSERT_EQ(theirs.status, 0);
  std::vector<std::vector<uint8_t>> nodes;
  for (const char* file : {"ours.wad", "theirs.wad"}) {
    for (const Lump& l : LumpsOf(ReadFileBytes(dir / file))) {
      if (l.name == "NODES") nodes.push_back(l.data);
    }
  }
  ASSERT_EQ(nodes.size(), 2u);
  for (const std::vector<uint8_t>& n : nodes) {
    ASSERT_TRUE(StartsWith(n, "ZNOD"));
    ASSERT_GE(n.size(), 6u);
    EXPECT_EQ(n[4], 0x78);
    EXPECT_EQ(n[5] & 0x20, 0) << "a preset dictionary";
    const auto body = InflateZlib(std::vector<uint8_t>(n.begin() + 4, n.end()));
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE(IsXnodBody(*body));
  }
}

}  // namespace
}  // namespace tarven::testing
