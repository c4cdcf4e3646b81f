#include "driver/whole_wad_run.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "common/worker_pool.h"
#include "wad/map_directory.h"
#include "wad/output_file.h"
#include "wad/wad_reader.h"
#include "wad/wad_writer.h"
#include "wad/whole_wad.h"

namespace tarven {

namespace {

struct MapOutcome {
  std::string console;  // what the map's build printed
  std::vector<OutputLump> lumps;
  bool failed = false;
  std::string error;
};

// Never throws: a map taken up by a thread always gets its outcome, also
// when memory runs out while the outcome itself is made.
MapOutcome BuildOne(const WadInput& input, const MapInfo& map, const BuildOptions& options,
                    const std::string& outputName, bool quiet) noexcept {
  MapOutcome out;
  Console console(nullptr, !quiet);
  try {
    {
      BuildState state(console, input, options, map.entries);
      state.outputName = outputName;
      RunMapStages(state);
      out.lumps = BuiltMapLumps(state);
    }
    out.console = console.captured();
    return out;
  } catch (const std::bad_alloc&) {
  } catch (const std::exception& e) {
    try {
      out.error = e.what();
      out.console = console.captured();
      out.failed = true;
      return out;
    } catch (const std::bad_alloc&) {
    }
  }
  // Short enough to need no memory of its own.
  out.failed = true;
  out.error = "out of memory";
  out.console.clear();
  return out;
}

// The map's LINEDEFS size, as a measure of how long it takes to build; for
// a UDMF map its TEXTMAP's, scaled to about the same per linedef.
int64_t Work(const WadInput& input, const MapInfo& map) {
  for (int32_t i = map.entries.first; i < map.entries.end; ++i) {
    const DirEntry& e = input.directory[static_cast<size_t>(i)];
    if (EntryName(e) == "LINEDEFS") return e.lumpSize;
    if (EntryName(e) == "TEXTMAP") return e.lumpSize / 8;
  }
  return 0;
}

// The maps are shared out among `jobs` threads, largest first, so that no
// long map starts last. The calling thread is the only one that may use
// the shared worker pool, so its maps are built with every thread; the
// others build theirs with one. The outcomes depend neither on the order
// nor on the threads: a map's build reads only the input and its own state.
std::vector<MapOutcome> BuildSideBySide(const WadInput& input, const std::vector<MapInfo>& maps,
                                        const BuildOptions& options, const std::string& outputName, bool quiet) {
  const unsigned jobs = options.threads != 0 ? options.threads : UsableCpus();
  const auto workers = static_cast<unsigned>(std::min<size_t>(jobs, maps.size()));
  std::vector<size_t> order(maps.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return Work(input, maps[a]) > Work(input, maps[b]); });
  std::vector<MapOutcome> outcomes(maps.size());
  // The largest map is the calling thread's: it has the pool. Every other
  // thread takes its first map once it runs, so that a thread the system
  // refuses takes none with it.
  std::atomic<size_t> next{1};
  // Maps after the first failed one are not needed: the run stops there.
  std::atomic<size_t> firstFailure{maps.size()};
  auto work = [&](unsigned threads, size_t first) noexcept {
    BuildOptions own = options;
    own.threads = threads;
    for (size_t k = first; k < order.size(); k = next.fetch_add(1)) {
      const size_t m = order[k];
      if (m > firstFailure.load()) continue;
      outcomes[m] = BuildOne(input, maps[m], own, outputName, quiet);
      if (!outcomes[m].failed) continue;
      size_t seen = firstFailure.load();
      while (m < seen && !firstFailure.compare_exchange_weak(seen, m)) {
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  try {
    while (threads.size() + 1 < workers) threads.emplace_back([&] { work(1u, next.fetch_add(1)); });
  } catch (const std::exception&) {
    // Out of threads or of memory for one: the threads running, the calling
    // one at least, share the maps.
  }
  work(jobs, 0);
  for (std::thread& t : threads) t.join();
  return outcomes;
}

}  // namespace

void RebuildWholeWad(const WadInput& input, const std::string& outputName, BuildOptions options,
                     Console& console) {
  const std::vector<MapInfo> maps = FindMaps(input.directory);
  if (maps.empty()) ReportFatal("no map found in %s", input.name.c_str());
  std::vector<MapOutcome> outcomes = BuildSideBySide(input, maps, options, outputName, console.quiet());
  std::vector<RebuiltMap> rebuilt;
  rebuilt.reserve(maps.size());
  for (size_t m = 0; m < maps.size(); ++m) {
    console.Printf("Building %s\n", maps[m].name.c_str());
    console.Print(outcomes[m].console);
    if (outcomes[m].failed) ReportFatal("%s: %s", maps[m].name.c_str(), outcomes[m].error.c_str());
    rebuilt.push_back(RebuiltMap{maps[m], std::move(outcomes[m].lumps)});
  }
  const WholeWad whole = AssembleWholeWad(input, rebuilt);
  // The summary is made before the output exists: once it is in place,
  // nothing may fail for want of memory and report a written file as lost.
  const std::string summary =
      Format("Rebuilt %zu maps, kept %zu other lumps, dropped %zu stale GL lumps; saved PWAD as %s\n", maps.size(),
             whole.kept, whole.glDropped, outputName.c_str());
  CommitWad(outputName, input.header, whole.lumps);
  console.Print(summary);
}

}  // namespace tarven
