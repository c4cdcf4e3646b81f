// Compares the REJECT of a build with another table of the same maps (such
// as the one a WAD ships with), pair by pair: for each pair the other table
// says cannot see each other and the build says may, looks for a sight line
// that proves they can.
//
//   tarven-reject-witness BUILT.wad OTHER.wad [MAP ...]
//
// Prints per map: sectors, the share of pairs each table marks, the pairs
// that differ, how many have a witness (some by the tree alone), how many
// have none after every candidate line, and how many the search gave up on.
// With TARVEN_WITNESS_OUT=FILE, writes each witness as "MAP a b ax ay bx by
// line" (points in 1/256 map unit; line: a see-through linedef crossed);
// TARVEN_WITNESS_CAP=N stops each pair's search after N candidate lines;
// TARVEN_WITNESS_SAMPLE=N searches only N of the differing pairs.
// With TARVEN_WITNESS_PIECES set, instead probes BUILT's own table from the
// ground its tree gives to another sector's leaf (OTHER is not read).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/sight_witness.h"
#include "support/wad_maps.h"

using namespace tarven::testing;

namespace {

std::vector<uint8_t> Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Bit(const std::vector<uint8_t>& table, uint64_t bit) {
  return (bit >> 3) < table.size() && ((table[bit >> 3] >> (bit & 7)) & 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BUILT.wad OTHER.wad [MAP ...]\n", argv[0]);
    return 2;
  }
  const std::vector<uint8_t> built = Read(argv[1]), other = Read(argv[2]);
  std::vector<std::string> maps(argv + 3, argv + argc);
  if (maps.empty()) maps = MapMarkers(built);
  const char* outPath = std::getenv("TARVEN_WITNESS_OUT");
  std::ofstream out;
  if (outPath) out.open(outPath);
  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::printf("map    sectors  ours%%  other%%  differ  witnessed (tree)  none  gave-up\n");
  for (const std::string& name : maps) {
    const std::vector<uint8_t> ours = OneMapWad(built, name), theirs = OneMapWad(other, name);
    if (std::getenv("TARVEN_WITNESS_PIECES")) {
      // The built table alone, probed from the ground the tree gives to
      // another sector's leaf.
      const std::vector<SightWitness> bad = ProbeTreePieces(ours, 400, 720, threads);
      std::printf("%-6s unsound pairs from tree pieces: %zu\n", name.c_str(), bad.size());
      for (const SightWitness& w : bad) std::printf("  %s %s\n", name.c_str(), FormatWitness(w).c_str());
      std::fflush(stdout);
      continue;
    }
    const uint64_t n = LumpOf(ours, "SECTORS").size() / 26;
    const std::vector<uint8_t> a = LumpOf(ours, "REJECT"), b = LumpOf(theirs, "REJECT");
    uint64_t markedOurs = 0, markedTheirs = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint64_t i = 0; i < n; ++i) {
      for (uint64_t j = 0; j < n; ++j) {
        markedOurs += Bit(a, i * n + j);
        markedTheirs += Bit(b, i * n + j);
        if (j <= i) continue;
        const bool theyReject = Bit(b, i * n + j) || Bit(b, j * n + i);
        const bool weReject = Bit(a, i * n + j) || Bit(a, j * n + i);
        // With TARVEN_WITNESS_SEEN set, the pairs both tables let see instead:
        // the search's own check, which should find most of them.
        const bool sane = std::getenv("TARVEN_WITNESS_SEEN") != nullptr;
        if (sane ? !theyReject && !weReject && (i * 7 + j * 13) % 97 == 0 : theyReject && !weReject) {
          pairs.emplace_back(uint32_t(i), uint32_t(j));
        }
      }
    }
    // TARVEN_WITNESS_SAMPLE=N: only N of the differing pairs, spread evenly.
    if (const char* sample = std::getenv("TARVEN_WITNESS_SAMPLE")) {
      const size_t want = std::strtoull(sample, nullptr, 10);
      if (want != 0 && want < pairs.size()) {
        std::vector<std::pair<uint32_t, uint32_t>> spread;
        for (size_t k = 0; k < want; ++k) spread.push_back(pairs[k * pairs.size() / want]);
        pairs = std::move(spread);
      }
    }
    // TARVEN_WITNESS_CAP: candidate lines per pair before the search gives up.
    const char* cap = std::getenv("TARVEN_WITNESS_CAP");
    const WitnessSearch search = FindSightWitnesses(ours, pairs, threads, cap ? std::strtoull(cap, nullptr, 10) : 2000000);
    size_t witnessed = 0, byTree = 0, none = 0, gaveUp = 0;
    for (size_t k = 0; k < pairs.size(); ++k) {
      if (const auto& w = search.found[k]) {
        ++witnessed;
        byTree += w->byTree;
        if (out) out << name << ' ' << FormatWitness(*w) << ' ' << w->through << '\n';
      } else if (search.complete[k]) {
        ++none;
        if (std::getenv("TARVEN_WITNESS_LIST")) std::printf("  none: %s %u %u\n", name.c_str(), pairs[k].first, pairs[k].second);
      } else {
        ++gaveUp;
        if (std::getenv("TARVEN_WITNESS_LIST")) std::printf("  gave up: %s %u %u\n", name.c_str(), pairs[k].first, pairs[k].second);
      }
    }
    const double all = double(n * n);
    std::printf("%-6s %7llu  %5.1f  %6.1f  %6zu  %9zu %6zu  %4zu  %7zu\n", name.c_str(),
                static_cast<unsigned long long>(n), 100.0 * markedOurs / all, 100.0 * markedTheirs / all, pairs.size(),
                witnessed, byTree, none, gaveUp);
    std::fflush(stdout);
  }
  return 0;
}
