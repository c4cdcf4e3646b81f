// What reading TEXTMAP costs beside building the map, on two maps made
// UDMF: freedoom2 MAP12 and a generated map of 45,000 linedefs (arg map:
// 0 and 1), and the same two with every vertex moved off the unit grid
// (map: 2 and 3, built in 16.16). TEXTMAP parsed and read into the map
// form (BM_ReadTextmap); the whole UDMF build, TEXTMAP to ZNODES
// (BM_BuildUdmf); the builds of MAP12's Doom-format original, classic and
// -g (which builds the same GL nodes), and the -g build of the generated
// map's, on all cores and on one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_state.h"
#include "common/console.h"
#include "driver/run.h"
#include "tools/map_convert.h"
#include "wad/map_directory.h"
#include "wad/udmf_map_loader.h"
#include "wad/wad_reader.h"

namespace {

struct UdmfMap {
  std::string label;
  std::string textmap;
  tarven::WadInput wad;  // the map's WAD made UDMF
  tarven::MapEntries entries;
  bool present = false;
};

struct Inputs {
  tarven::WadInput doom;  // freedoom2.wad
  tarven::MapEntries entries;  // its MAP12
  tarven::WadInput generated;  // the generated map, Doom format
  tarven::MapEntries generatedEntries;
  bool generatedPresent = false;
  UdmfMap maps[4];
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `doomWad` made UDMF (every `fractionalEvery`-th vertex moved off the
// unit grid), and its map `name` with its TEXTMAP.
UdmfMap MakeUdmf(const std::vector<uint8_t>& doomWad, const std::string& name, const std::string& label,
                 uint32_t fractionalEvery = 0) {
  UdmfMap u;
  u.label = label;
  tarven::Console quiet(nullptr, false);
  u.wad = tarven::ParsedWad(
      tarven::convert::ConvertWad(doomWad, {tarven::convert::Target::kUdmf, fractionalEvery}), quiet);
  for (const tarven::MapInfo& m : tarven::FindMaps(u.wad.directory)) {
    if (m.name != name) continue;
    u.entries = m.entries;
    const auto bytes = tarven::LumpBytes(u.wad, tarven::FindLump(tarven::BuildState(quiet, u.wad, {}, m.entries), "TEXTMAP"));
    u.textmap.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    u.present = true;
  }
  return u;
}

const Inputs& Load() {
  static const Inputs inputs = [] {
    Inputs in;
    tarven::Console quiet(nullptr, false);
    const std::filesystem::path path = "/usr/share/games/doom/freedoom2.wad";
    if (std::filesystem::exists(path)) {
      in.doom = tarven::ParsedWad(ReadFile(path), quiet, path.string());
      for (const tarven::MapInfo& m : tarven::FindMaps(in.doom.directory)) {
        if (m.name == "MAP12") in.entries = m.entries;
      }
      in.maps[0] = MakeUdmf(in.doom.file, "MAP12", "freedoom2 MAP12");
      in.maps[2] = MakeUdmf(in.doom.file, "MAP12", "freedoom2 MAP12 fractional", 1);
    }
    const std::filesystem::path generated =
        std::filesystem::temp_directory_path() / ("tarven-udmf-bench-" + std::to_string(std::random_device{}()) + ".wad");
    const std::string command =
        std::string(TARVEN_MAPGEN_BINARY) + " --linedefs 45000 --seed 1 '" + generated.string() + "' >/dev/null";
    if (std::system(command.c_str()) == 0) {
      in.generated = tarven::ParsedWad(ReadFile(generated), quiet);
      for (const tarven::MapInfo& m : tarven::FindMaps(in.generated.directory)) {
        if (m.name == "MAP01") in.generatedEntries = m.entries;
      }
      in.generatedPresent = true;
      in.maps[1] = MakeUdmf(in.generated.file, "MAP01", "mapgen 45000");
      in.maps[3] = MakeUdmf(in.generated.file, "MAP01", "mapgen 45000 fractional", 1);
    }
    std::filesystem::remove(generated);
    return in;
  }();
  return inputs;
}

// The map of arg `index`, or nullptr with the benchmark skipped.
const UdmfMap* MapOf(benchmark::State& st, int64_t index) {
  const UdmfMap& m = Load().maps[index];
  if (m.present) return &m;
  st.SkipWithError(index % 2 == 0 ? "freedoom2.wad is not installed (apt-get install freedoom)" : "tarven-mapgen failed");
  return nullptr;
}

// Arg: map.
void BM_ReadTextmap(benchmark::State& st) {
  const UdmfMap* m = MapOf(st, st.range(0));
  if (m == nullptr) return;
  for (auto _ : st) {
    tarven::Console quiet(nullptr, false);
    tarven::BuildState state(quiet);
    tarven::ReadTextmap(state, m->textmap, "MAP01");
    benchmark::DoNotOptimize(state.linedefs.data());
  }
  st.SetLabel(m->label + ", TEXTMAP of " + std::to_string(m->textmap.size()) + " bytes");
}
BENCHMARK(BM_ReadTextmap)->ArgName("map")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Args: threads (0 = every CPU the process may use), gl.
void BM_BuildDoomTwin(benchmark::State& st) {
  const Inputs& in = Load();
  if (!in.maps[0].present) {
    st.SkipWithError("freedoom2.wad is not installed (apt-get install freedoom)");
    return;
  }
  tarven::BuildOptions options;
  options.threads = static_cast<unsigned>(st.range(0));
  options.glNodes = st.range(1) != 0;
  for (auto _ : st) {
    tarven::Console quiet(nullptr, false);
    tarven::BuildState state(quiet, in.doom, options, in.entries);
    benchmark::DoNotOptimize(tarven::BuildMap(state).data());
  }
  st.SetLabel(std::string("freedoom2 MAP12, Doom format") + (options.glNodes ? ", -g" : ""));
}
BENCHMARK(BM_BuildDoomTwin)
    ->ArgNames({"threads", "gl"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The generated map's -g build, the twin of maps 1 and 3. Arg: threads.
void BM_BuildGeneratedTwin(benchmark::State& st) {
  const Inputs& in = Load();
  if (!in.generatedPresent) {
    st.SkipWithError("tarven-mapgen failed");
    return;
  }
  tarven::BuildOptions options;
  options.threads = static_cast<unsigned>(st.range(0));
  options.glNodes = true;
  for (auto _ : st) {
    tarven::Console quiet(nullptr, false);
    tarven::BuildState state(quiet, in.generated, options, in.generatedEntries);
    benchmark::DoNotOptimize(tarven::BuildMap(state).data());
  }
  st.SetLabel("mapgen 45000, Doom format, -g");
}
BENCHMARK(BM_BuildGeneratedTwin)->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The UDMF map's whole build: TEXTMAP read, tree, GL subsectors, ZNODES and
// the output laid out. Args: map, threads.
void BM_BuildUdmf(benchmark::State& st) {
  const UdmfMap* m = MapOf(st, st.range(0));
  if (m == nullptr) return;
  tarven::BuildOptions options;
  options.threads = static_cast<unsigned>(st.range(1));
  for (auto _ : st) {
    tarven::Console quiet(nullptr, false);
    tarven::BuildState state(quiet, m->wad, options, m->entries);
    benchmark::DoNotOptimize(tarven::BuildMap(state).data());
  }
  st.SetLabel(m->label + ", UDMF");
}
BENCHMARK(BM_BuildUdmf)
    ->ArgNames({"map", "threads"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({3, 0})
    ->Args({3, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
