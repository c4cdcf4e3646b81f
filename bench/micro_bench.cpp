// Micro-benchmarks of the two innermost kernels of the tree build:
// - ClassifySeg on a loaded PartitionState, for segs that do not cross the
//   nodeline (two cross products) and for segs that do (the cut point and
//   the snap test), reported as classifications per second;
// - ChooseNodeline on the initial seg list of the largest Freedoom map, on
//   one thread and on every core the process may use, and the literal
//   every-pair choice on the same list for comparison;
// - the GL subsector stage on that map's numbered tree, on one thread and
//   on every core, in its whole-unit mode and in its 16.16 mode on the same
//   tree given in 16.16 (the wide arithmetic's cost alone).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/build_state.h"
#include "common/console.h"
#include "geometry/partition.h"
#include "driver/run.h"
#include "geometry/segs.h"
#include "glnodes/gl_subsectors.h"
#include "nodes/tree.h"
#include "nodes/nodeline.h"
#include "wad/map_loader.h"
#include "wad/wad_reader.h"

namespace {

using tarven::PartitionState;
using tarven::Vertex;

struct SegEnds {
  Vertex start, end;
};

// A fixed nodeline and segs that cross it or keep to one side of it, drawn
// from a fixed pseudo-random sequence so every run measures the same work.
struct ClassifyFixture {
  PartitionState line;
  std::vector<SegEnds> crossing, nonCrossing;

  ClassifyFixture() {
    tarven::LoadNodeline(line, Vertex{-1000, -700}, Vertex{1200, 900});
    uint64_t s = 12345;
    auto next = [&s](int range) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<int16_t>(static_cast<int>((s >> 33) % static_cast<uint64_t>(2 * range + 1)) - range);
    };
    while (crossing.size() < 4096 || nonCrossing.size() < 4096) {
      const Vertex a{next(4000), next(4000)};
      const Vertex b{static_cast<int16_t>(a.x + next(300)), static_cast<int16_t>(a.y + next(300))};
      const int64_t sa = tarven::SideOf(line, a.x, a.y);
      const int64_t sb = tarven::SideOf(line, b.x, b.y);
      if (sa == 0 || sb == 0) continue;
      auto& bucket = (sa < 0) != (sb < 0) ? crossing : nonCrossing;
      if (bucket.size() < 4096) bucket.push_back(SegEnds{a, b});
    }
  }
};

const ClassifyFixture& Fixture() {
  static const ClassifyFixture f;
  return f;
}

template <tarven::SideFlags (*Classify)(const PartitionState&)>
void RunClassify(benchmark::State& st, const std::vector<SegEnds>& segs) {
  PartitionState p = Fixture().line;
  for (auto _ : st) {
    for (const SegEnds& s : segs) {
      tarven::LoadSeg(p, s.start, s.end);
      benchmark::DoNotOptimize(Classify(p));
    }
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(segs.size()));
}

void BM_ClassifySeg_NonCrossing(benchmark::State& st) { RunClassify<tarven::ClassifySeg>(st, Fixture().nonCrossing); }
void BM_ClassifySeg_Crossing(benchmark::State& st) { RunClassify<tarven::ClassifySeg>(st, Fixture().crossing); }
// The kernel's variant, which skips the cut point when both ends lie beyond snap reach.
void BM_ClassifySegQuick_Crossing(benchmark::State& st) {
  RunClassify<tarven::ClassifySegQuick>(st, Fixture().crossing);
}
BENCHMARK(BM_ClassifySeg_NonCrossing);
BENCHMARK(BM_ClassifySeg_Crossing);
BENCHMARK(BM_ClassifySegQuick_Crossing);

std::optional<std::filesystem::path> FreedoomWad(const char* name) {
  for (const char* dir : {"/usr/share/games/doom", "/usr/share/doom"}) {
    const std::filesystem::path p = std::filesystem::path(dir) / name;
    if (std::filesystem::is_regular_file(p)) return p;
  }
  return std::nullopt;
}

// A map loaded into a build state of its own, with its initial seg list.
struct LoadedMap {
  std::string name;
  tarven::Console console{nullptr};
  tarven::WadInput input;
  std::optional<tarven::BuildState> state;
  tarven::SegList segs;
};

// Loads the map whose marker is at directory index `marker` of `file`.
void LoadMap(LoadedMap& m, const std::vector<uint8_t>& file, size_t marker, tarven::BuildOptions options) {
  m.input.file = file;
  tarven::ParseWad(m.input, m.console);
  // Lumps are looked up from this map's marker on.
  const auto at = static_cast<int32_t>(marker);
  m.state.emplace(m.console, m.input, options, tarven::MapEntries{at, at + 1, INT32_MAX, true});
  tarven::BuildState& state = *m.state;
  tarven::ReadThingsLump(state);
  tarven::ReadLinedefsLump(state);
  tarven::ReadVertexesLump(state);
  tarven::ReadSidedefsLump(state);
  tarven::ReadSectorsLump(state);
  m.segs = tarven::MakeSegs(state);
}

// The Freedoom map with the most segs, or an empty name when Freedoom is absent.
struct Largest {
  std::string name;
  std::vector<uint8_t> file;
  size_t marker = 0;
  size_t segs = 0;
};

const Largest& LargestMap() {
  static const Largest largest = [] {
    Largest best;
    for (const char* wad : {"freedoom2.wad", "freedoom1.wad"}) {
      const auto path = FreedoomWad(wad);
      if (!path) continue;
      std::ifstream in(*path, std::ios::binary);
      const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      tarven::Console quiet(nullptr);
      tarven::WadInput scan;
      scan.file = file;
      tarven::ParseWad(scan, quiet);
      for (size_t i = 0; i + 1 < scan.directory.size(); ++i) {
        if (!tarven::LumpNameIs(scan.directory[i + 1].name, "THINGS")) continue;
        LoadedMap m;
        LoadMap(m, file, i, {});
        if (m.segs.size() > best.segs) {
          const auto& n = scan.directory[i].name;
          best.name = std::string(wad) + " " + std::string(n.data(), strnlen(n.data(), 8));
          best.file = file;
          best.marker = i;
          best.segs = m.segs.size();
        }
      }
    }
    return best;
  }();
  return largest;
}

unsigned UsableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return 1;
}

// Arg 0: threads (0 = as many as the process may use); arg 1: 1 for the literal choice.
void BM_ChooseNodeline(benchmark::State& st) {
  const Largest& big = LargestMap();
  if (big.name.empty()) {
    st.SkipWithError("Freedoom is not installed (apt-get install freedoom): no map to choose on");
    return;
  }
  tarven::BuildOptions options;
  options.threads = static_cast<unsigned>(st.range(0));
  options.literal = st.range(1) != 0;
  LoadedMap m;
  LoadMap(m, big.file, big.marker, options);
  int32_t chosen = 0;
  for (auto _ : st) {
    chosen = tarven::ChooseNodeline(*m.state, m.segs);
    benchmark::DoNotOptimize(chosen);
  }
  st.SetLabel(big.name + ", " + std::to_string(m.segs.size()) + " segs, " +
              (options.threads == 0 ? std::to_string(UsableCpus()) + " threads" : "1 thread") +
              (options.literal ? ", literal" : "") + ", chose seg " + std::to_string(chosen));
  st.counters["segs"] = static_cast<double>(m.segs.size());
}
BENCHMARK(BM_ChooseNodeline)->ArgNames({"threads", "literal"})->Args({1, 0})->Args({0, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
// Every ordered pair classified, one at a time: the reference the fast choice must match.
BENCHMARK(BM_ChooseNodeline)->ArgNames({"threads", "literal"})->Args({1, 1})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The largest map's tree, built and numbered once; `fixed`: given to the
// stage in 16.16 (every vertex and line times 65536).
void BM_GlSubsectors(benchmark::State& st) {
  const Largest& big = LargestMap();
  if (big.name.empty()) {
    st.SkipWithError("Freedoom is not installed (apt-get install freedoom): no map to build");
    return;
  }
  tarven::BuildOptions options;
  options.threads = static_cast<unsigned>(st.range(0));
  LoadedMap m;
  LoadMap(m, big.file, big.marker, options);
  tarven::BuildState& state = *m.state;
  tarven::BuildTree(state);
  tarven::NumberNodes(state, state.root);
  const bool fixed = st.range(1) != 0;
  if (fixed) {
    for (const tarven::Vertex& v : state.vertices) state.fixedVertices.push_back({v.x * 65536, v.y * 65536});
    for (const tarven::NodeRecord& n : state.nodesOut) {
      const tarven::FixedLine line{n.x * 65536, n.y * 65536, int64_t{n.dx} * 65536, int64_t{n.dy} * 65536};
      state.fixedNodes.push_back(tarven::FixedNode{line, n.rightBox, n.leftBox, n.rightChild, n.leftChild});
    }
  }
  for (auto _ : st) {
    tarven::BuildGlSubsectors(state);
    benchmark::DoNotOptimize(state.gl.segs.data());
  }
  st.SetLabel(big.name + ", " + std::to_string(state.subsectors.size()) + " leaves, " +
              (options.threads == 0 ? std::to_string(UsableCpus()) + " threads" : "1 thread") +
              (fixed ? ", 16.16 mode" : ", whole units"));
}
BENCHMARK(BM_GlSubsectors)->ArgNames({"threads", "fixed"})->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("usable_cpus", std::to_string(UsableCpus()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
