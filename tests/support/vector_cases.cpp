/*
 * Replays worked geometry cases from text lines against the core library and tallies the
 * disagreements. CheckVectorLines picks the computation by each line's tag and compares its result
 * with the value after the arrow. A bad line is recorded and the loop goes on, so one call covers
 * the whole list.
 */
#include "support/vector_cases.h"

#include <cstdio>
#include <sstream>

#include "geometry/partition.h"
#include "geometry/segs.h"

namespace tarven::testing {

namespace {

std::string Hex(unsigned flags) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02X", flags);
  return hex;
}

Vertex At(int x, int y) { return Vertex{static_cast<int16_t>(x), static_cast<int16_t>(y)}; }

}  // namespace

std::vector<std::string> ReadVectorLines(std::istream& in) {
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

VectorTally CheckVectorLines(const std::vector<std::string>& lines) {
  VectorTally t;
  size_t lineNo = 0;
  auto fail = [&](const std::string& text) {
    if (++t.failures <= 10) t.firstFailures += "  line " + std::to_string(lineNo) + ": " + text + "\n";
  };
  for (const std::string& line : lines) {
    // Counted before comments and blank lines are skipped, so that the number in a message is the
    // line's place in the file.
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
      LoadNodeline(state, At(p[0], p[1]), At(p[2], p[3]));
      LoadSeg(state, At(p[4], p[5]), At(p[6], p[7]));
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
        // Base 16 accepts the 0x prefix, so "0x03" reads as 3.
        const unsigned long expected = std::stoul(want, nullptr, 16);
        const SideFlags got = ClassifySeg(state);
        if (got != expected) fail(line + "  got " + Hex(got));
        // The kernel's shortcut must agree on every case.
        const SideFlags quick = ClassifySegQuick(state);
        // Tested apart from the full classification, so one CS line can add two failures while it
        // counts as one case.
        if (quick != expected) fail(line + "  quick classification got " + Hex(quick));
      }
    } else if (tag == "SA") {
      int dx = 0, dy = 0, want = 0;
      s >> dx >> dy >> arrow >> want;
      // A failed extraction leaves the stream failed, so this one test covers both inputs, the
      // arrow and the expected angle.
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
    // Reached whether or not the result agreed; unreadable and unknown lines leave by `continue`
    // and count as failures alone.
    ++t.cases;
  }
  return t;
}

}  // namespace tarven::testing
