// Running out of memory at any point of a build, on the building thread,
// on the workers or on all of them, ends framed: either the build still
// gives the bytes of an unlimited run, or it stops with the out-of-memory
// message and status 5, no output and no temporary file; never a signal.
// The failures come from a preloaded allocator (support/alloc_fail_shim.cpp)
// that refuses every request after the Nth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_maps.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// The shim's path, where this build has one.
#ifdef TARVEN_ALLOC_SHIM
constexpr const char* kShim = TARVEN_ALLOC_SHIM;
#else
constexpr const char* kShim = nullptr;
#endif

// Where a build is about to be tried under refused allocations.
struct Subject {
  const char* name;
  bool all;  // --all on a WAD of several maps, else one big map
  bool gl = false;  // -g: the GL stage, with the blockmap made beside it
  bool fractional = false;  // the big map made UDMF with fractional vertices: the 16.16 tree and its plans
};

void PrintTo(const Subject& s, std::ostream* os) { *os << s.name; }

// A one-map build of freedoom2's MAP12, or of a generated map as big where
// Freedoom is absent: both long enough that subtrees are planned on workers
// while the searches are shared with others.
void MakeBigMap(const ScratchDir& dir) {
  if (const auto freedoom = FreedoomWad("freedoom2.wad")) {
    WriteFileBytes(dir / "in.wad", OneMapWad(ReadFileBytes(*freedoom), "MAP12"));
    return;
  }
  const std::string command = MapgenBinary() + " --linedefs 8000 --seed 12 " + ShellQuoted((dir / "in.wad").string()) +
                              " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Several maps of different sizes in one WAD: Freedoom's 32, or generated ones.
void MakeManyMaps(const ScratchDir& dir) {
  if (const auto freedoom = FreedoomWad("freedoom2.wad")) {
    fs::copy_file(*freedoom, dir / "in.wad");
    return;
  }
  std::vector<Lump> lumps;
  int index = 0;
  for (const int linedefs : {3000, 1800, 900, 500, 300, 200}) {
    const fs::path one = dir / "one.wad";
    const std::string command = MapgenBinary() + " --linedefs " + std::to_string(linedefs) + " --seed " +
                                std::to_string(linedefs) + " " + ShellQuoted(one.string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> wad = ReadFileBytes(one);
    for (const DirEntry& e : Directory(wad)) {
      const auto from = wad.begin() + e.lumpOffset;
      std::string name = EntryName(e);
      if (!IsMapLump(name)) name = "MAP0" + std::to_string(++index);
      lumps.push_back({name, std::vector<uint8_t>(from, from + e.lumpSize)});
    }
    fs::remove(one);
  }
  WriteFileBytes(dir / "in.wad", MakeWad(lumps));
}

std::set<std::string> FileNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class RefusedAllocations : public ::testing::TestWithParam<std::tuple<Subject, const char*>> {};

TEST_P(RefusedAllocations, EndWithTheFullOutputOrTheOutOfMemoryMessage) {
  if (kShim == nullptr) {
    GTEST_SKIP() << "this build has no allocation-failure shim (the sanitizers bring an allocator of their own, "
                    "which a preloaded one cannot stand in front of): the optimised builds run these cases";
  }
  const auto [subject, threads] = GetParam();
  ScratchDir dir, counter;
  if (subject.all) {
    MakeManyMaps(dir);
  } else {
    MakeBigMap(dir);
  }
  if (HasFatalFailure()) return;
  if (subject.fractional) {
    const std::string convert = "cd " + ShellQuoted(dir.path().string()) + " && " + ShellQuoted(ConvertBinary()) +
                                " --to udmf --fractional 1 in.wad udmf.wad >/dev/null 2>&1 && mv udmf.wad in.wad";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
  }
  // Every run must see the same folder: the input and the reference.
  std::vector<std::string> mode = subject.all ? std::vector<std::string>{"--all"} : std::vector<std::string>{};
  if (subject.gl) mode.push_back("-g");
  auto run = [&](const std::string& env, const std::string& output) {
    std::string command = "cd " + ShellQuoted(dir.path().string()) + " && " + env + " " + ShellQuoted(TarvenBinary());
    for (const std::string& m : mode) command += " " + m;
    return RunShell(command + " -j 15 in.wad " + output + " 2>&1");
  };
  const RunResult free = run("", "ref.wad");
  ASSERT_EQ(free.status, 0) << free.output;
  const std::vector<uint8_t> expected = ReadFileBytes(dir / "ref.wad");
  const std::set<std::string> before = FileNames(dir.path());

  // The count of requests the chosen threads make in a run of their own.
  const std::string shim = std::string("LD_PRELOAD=") + ShellQuoted(kShim) + " TARVEN_SHIM_THREADS=" + threads;
  const fs::path countFile = counter / "count";
  WriteFileBytes(countFile, std::vector<uint8_t>(8, 0));
  const RunResult counted = run(shim + " TARVEN_SHIM_COUNT_FILE=" + ShellQuoted(countFile.string()), "out.wad");
  ASSERT_EQ(counted.status, 0) << counted.output;
  ASSERT_EQ(ReadFileBytes(dir / "out.wad"), expected) << "the shim alone changed the output";
  fs::remove(dir / "out.wad");
  uint64_t total = 0;
  {
    std::ifstream in(countFile, std::ios::binary);
    in.read(reinterpret_cast<char*>(&total), sizeof total);
  }
  // Without the shim in front of the allocator nothing below would fail.
  ASSERT_GT(total, 100u) << "the shim counted no allocations: operator new does not reach malloc";

  // N on a log scale, and a band just short of the total, where the output
  // is assembled and written. The first request of all is the C++ runtime's
  // reserve for exceptions, made before the program starts: with none, no
  // exception could be thrown at all, so the sweep starts after it.
  std::set<uint64_t> counts;
  for (double n = 1; n < static_cast<double>(total); n *= subject.all ? 2.2 : 1.7) counts.insert(static_cast<uint64_t>(n));
  for (uint64_t back : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233}) {
    if (back < total) counts.insert(total - back);
  }
  const std::regex outOfMemory(R"(\nProgram Error: \*\*\* ([A-Z0-9]+: )?out of memory \*\*\*\n$)");
  int failed = 0;
  for (const uint64_t n : counts) {
    SCOPED_TRACE("allocations allowed on " + std::string(threads) + ": " + std::to_string(n));
    const RunResult r = run(shim + " TARVEN_SHIM_FAIL_AFTER=" + std::to_string(n), "out.wad");
    const std::string end = r.output.substr(r.output.size() - std::min<size_t>(r.output.size(), 300));
    ASSERT_TRUE(r.status == 0 || r.status == 5) << "status " << r.status << " (-1: a signal); the output's end:\n" << end;
    if (r.status == 0) {
      ASSERT_EQ(ReadFileBytes(dir / "out.wad"), expected);
      fs::remove(dir / "out.wad");
    } else {
      ++failed;
      EXPECT_TRUE(std::regex_search(r.output, outOfMemory)) << end;
      EXPECT_FALSE(fs::exists(dir / "out.wad"));
    }
    // No temporary file, and nothing else, left behind.
    ASSERT_EQ(FileNames(dir.path()), before);
  }
  // Refused allocations did stop some of the runs.
  EXPECT_GT(failed, 0);
}

std::string CaseName(const ::testing::TestParamInfo<RefusedAllocations::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Sweep, RefusedAllocations,
                         ::testing::Combine(::testing::Values(Subject{"OneMap", false}, Subject{"WholeWad", true},
                                                              Subject{"OneMapGl", false, true},
                                                              Subject{"OneMapFractional", false, false, true}),
                                            ::testing::Values("caller", "workers", "all")),
                         CaseName);

}  // namespace
}  // namespace tarven::testing
