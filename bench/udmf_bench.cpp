// What reading TEXTMAP costs beside building the map: freedoom2 MAP12 as a
// UDMF map, its TEXTMAP parsed and read into the map form, against the
// whole build of its Doom-format original (loaders to output, all cores);
// and the whole UDMF build (TEXTMAP to ZNODES) against the -g build of the
// Doom-format original, which builds the same GL nodes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

constexpr char kMap[] = "MAP12";

struct Inputs {
  tarven::WadInput doom;     // freedoom2.wad
  tarven::MapEntries entries;
  std::string textmap;       // MAP12 as UDMF
  tarven::WadInput udmf;     // freedoom2.wad with every map as UDMF
  tarven::MapEntries udmfEntries;
  bool present = false;
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const Inputs& Load() {
  static const Inputs inputs = [] {
    Inputs in;
    const std::filesystem::path path = "/usr/share/games/doom/freedoom2.wad";
    if (!std::filesystem::exists(path)) return in;
    tarven::Console quiet(nullptr, false);
    in.doom = tarven::ParsedWad(ReadFile(path), quiet, path.string());
    for (const tarven::MapInfo& m : tarven::FindMaps(in.doom.directory)) {
      if (m.name == kMap) in.entries = m.entries;
    }
    in.udmf = tarven::ParsedWad(tarven::convert::ConvertWad(in.doom.file, {tarven::convert::Target::kUdmf, 0}), quiet);
    const tarven::WadInput& udmf = in.udmf;
    for (const tarven::MapInfo& m : tarven::FindMaps(udmf.directory)) {
      if (m.name != kMap) continue;
      in.udmfEntries = m.entries;
      const auto bytes = tarven::LumpBytes(udmf, tarven::FindLump(tarven::BuildState(quiet, udmf, {}, m.entries), "TEXTMAP"));
      in.textmap.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      in.present = true;
    }
    return in;
  }();
  return inputs;
}

void BM_ReadTextmap(benchmark::State& st) {
  const Inputs& in = Load();
  if (!in.present) {
    st.SkipWithError("freedoom2.wad is not installed (apt-get install freedoom)");
    return;
  }
  for (auto _ : st) {
    tarven::Console quiet(nullptr, false);
    tarven::BuildState state(quiet);
    tarven::ReadTextmap(state, in.textmap, kMap);
    benchmark::DoNotOptimize(state.linedefs.data());
  }
  st.SetLabel(std::string("freedoom2 ") + kMap + ", TEXTMAP of " + std::to_string(in.textmap.size()) + " bytes");
}
BENCHMARK(BM_ReadTextmap)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arg: threads (0 = every CPU the process may use).
void BM_BuildDoomTwin(benchmark::State& st) {
  const Inputs& in = Load();
  if (!in.present) {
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
  st.SetLabel(std::string("freedoom2 ") + kMap + ", Doom format" + (options.glNodes ? ", -g" : ""));
}
BENCHMARK(BM_BuildDoomTwin)
    ->ArgNames({"threads", "gl"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The UDMF map's whole build: TEXTMAP read, tree, GL subsectors, ZNODES and
// the output laid out. Arg: threads.
void BM_BuildUdmf(benchmark::State& st) {
  const Inputs& in = Load();
  if (!in.present) {
    st.SkipWithError("freedoom2.wad is not installed (apt-get install freedoom)");
    return;
  }
  tarven::BuildOptions options;
  options.threads = static_cast<unsigned>(st.range(0));
  for (auto _ : st) {
    tarven::Console quiet(nullptr, false);
    tarven::BuildState state(quiet, in.udmf, options, in.udmfEntries);
    benchmark::DoNotOptimize(tarven::BuildMap(state).data());
  }
  st.SetLabel(std::string("freedoom2 ") + kMap + ", UDMF");
}
BENCHMARK(BM_BuildUdmf)->ArgName("threads")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
