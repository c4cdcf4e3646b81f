// The shared geometry vectors: "CI ... -> x y" (cut points), "CS ... -> 0xNN"
// (classifications) and "SA dx dy -> a" (seg angles), each worked out exactly.
// They run on the main thread and on a new thread, since a platform may
// start threads with other floating-point settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "geometry/partition.h"
#include "geometry/segs.h"
#include "support/test_paths.h"

namespace tarven::testing {
namespace {

struct Outcome {
  size_t cases = 0, failures = 0;
  std::string report;  // the first failures
};

std::string Hex(SideFlags f) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02X", f);
  return hex;
}

Outcome RunVectors(const std::filesystem::path& path) {
  Outcome out;
  std::ifstream in(path);
  if (!in) {
    out.failures = 1;
    out.report = "cannot read " + path.string();
    return out;
  }
  size_t lineNo = 0;
  std::string line;
  std::ostringstream report;
  auto fail = [&](const std::string& text) {
    if (++out.failures <= 10) report << "  line " << lineNo << ": " << text << "\n";
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string tag, arrow;
    s >> tag;
    if (tag == "CI" || tag == "CS") {
      int p[8];
      for (int& v : p) s >> v;
      s >> arrow;
      PartitionState state;
      LoadNodeline(state, Vertex{static_cast<int16_t>(p[0]), static_cast<int16_t>(p[1])},
                   Vertex{static_cast<int16_t>(p[2]), static_cast<int16_t>(p[3])});
      LoadSeg(state, Vertex{static_cast<int16_t>(p[4]), static_cast<int16_t>(p[5])},
              Vertex{static_cast<int16_t>(p[6]), static_cast<int16_t>(p[7])});
      if (tag == "CI") {
        int wx = 0, wy = 0;
        s >> wx >> wy;
        if (!s || arrow != "->") {
          fail("unreadable: " + line);
          continue;
        }
        int16_t x = 0, y = 0;
        ComputeIntersection(state, x, y);
        if (x != wx || y != wy) fail(line + "  got " + std::to_string(x) + " " + std::to_string(y));
      } else {
        std::string want;
        s >> want;
        if (!s || arrow != "->") {
          fail("unreadable: " + line);
          continue;
        }
        const unsigned long expected = std::stoul(want, nullptr, 16);
        const SideFlags got = ClassifySeg(state);
        if (got != expected) fail(line + "  got " + Hex(got));
        // The kernel's shortcut must agree on every case.
        const SideFlags quick = ClassifySegQuick(state);
        if (quick != expected) fail(line + "  quick classification got " + Hex(quick));
      }
    } else if (tag == "SA") {
      int dx = 0, dy = 0, want = 0;
      s >> dx >> dy >> arrow >> want;
      if (!s || arrow != "->") {
        fail("unreadable: " + line);
        continue;
      }
      const uint16_t got = SegAngle(dx, dy);
      if (got != want) fail(line + "  got " + std::to_string(got));
    } else {
      fail("unknown case: " + line);
      continue;
    }
    ++out.cases;
  }
  out.report = report.str();
  return out;
}

void Expect(const Outcome& o, const std::filesystem::path& path, const char* where) {
  EXPECT_GT(o.cases, 0u) << path.string() << " holds no cases";
  EXPECT_EQ(o.failures, 0u) << where << ": " << o.failures << " of " << o.cases << " cases in " << path.string()
                            << " fail; the first ones:\n"
                            << o.report;
}

TEST(GeometryVectors, EveryCaseMatchesOnTheMainThreadAndOnANewThread) {
  const auto path = VectorsFile();
  if (!path) {
    TARVEN_SKIP_OR_FAIL("no geometry vectors: set TARVEN_VECTORS or provide ../shared/vectors/geometry.txt");
  }
  Expect(RunVectors(*path), *path, "main thread");
  Outcome onThread;
  std::thread worker([&] { onThread = RunVectors(*path); });
  worker.join();
  Expect(onThread, *path, "new thread");
}

}  // namespace
}  // namespace tarven::testing
