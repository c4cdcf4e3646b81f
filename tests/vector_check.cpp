// The geometry vector file as a program of its own, with nothing but the
// core library, so that a cross-built copy can run under an emulator.
// Every case is checked on the main thread and again on a second thread,
// whose floating-point state the system may set up differently.
//
//   tarven-vector-check geometry.txt
//
// Exit status 0 when every case matches, 1 when one does not or the file
// cannot be read; 77 (a skip) when the file is absent, unless CI=true.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "geometry/partition.h"
#include "geometry/segs.h"

namespace {

struct Tally {
  size_t cases = 0;
  size_t failures = 0;
  std::string firstFailures;
};

void Fail(Tally& t, size_t lineNo, const std::string& text) {
  if (++t.failures <= 10) t.firstFailures += "  line " + std::to_string(lineNo) + ": " + text + "\n";
}

// "CI ... -> x y", "CS ... -> 0xNN", "SA dx dy -> a"; # starts a comment.
Tally Check(const std::vector<std::string>& lines) {
  Tally t;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t lineNo = i + 1;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string tag, arrow;
    s >> tag;
    if (tag == "CI" || tag == "CS") {
      int p[8];
      for (int& v : p) s >> v;
      s >> arrow;
      tarven::PartitionState state;
      tarven::LoadNodeline(state, tarven::Vertex{static_cast<int16_t>(p[0]), static_cast<int16_t>(p[1])},
                           tarven::Vertex{static_cast<int16_t>(p[2]), static_cast<int16_t>(p[3])});
      tarven::LoadSeg(state, tarven::Vertex{static_cast<int16_t>(p[4]), static_cast<int16_t>(p[5])},
                      tarven::Vertex{static_cast<int16_t>(p[6]), static_cast<int16_t>(p[7])});
      if (tag == "CI") {
        int wx = 0, wy = 0;
        s >> wx >> wy;
        if (!s || arrow != "->") {
          Fail(t, lineNo, "unreadable: " + line);
          continue;
        }
        int16_t x = 0, y = 0;
        tarven::ComputeIntersection(state, x, y);
        if (x != wx || y != wy) Fail(t, lineNo, line + "  got " + std::to_string(x) + " " + std::to_string(y));
      } else {
        std::string want;
        s >> want;
        if (!s || arrow != "->") {
          Fail(t, lineNo, "unreadable: " + line);
          continue;
        }
        const unsigned got = tarven::ClassifySeg(state);
        if (got != std::stoul(want, nullptr, 16)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "0x%02X", got);
          Fail(t, lineNo, line + "  got " + hex);
        }
      }
    } else if (tag == "SA") {
      int dx = 0, dy = 0, want = 0;
      s >> dx >> dy >> arrow >> want;
      if (!s || arrow != "->") {
        Fail(t, lineNo, "unreadable: " + line);
        continue;
      }
      const unsigned got = tarven::SegAngle(dx, dy);
      if (got != static_cast<unsigned>(want)) Fail(t, lineNo, line + "  got " + std::to_string(got));
    } else {
      Fail(t, lineNo, "unknown case: " + line);
      continue;
    }
    ++t.cases;
  }
  return t;
}

bool Report(const char* where, const Tally& t) {
  if (t.cases == 0) {
    std::printf("%s: no cases\n", where);
    return false;
  }
  if (t.failures == 0) {
    std::printf("%s: all %zu cases match\n", where, t.cases);
    return true;
  }
  std::printf("%s: %zu of %zu cases fail; the first ones:\n%s", where, t.failures, t.cases, t.firstFailures.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: tarven-vector-check geometry.txt\n");
    return 1;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    const char* ci = std::getenv("CI");
    const bool underCi = ci != nullptr && std::strcmp(ci, "true") == 0;
    std::printf("%s: cannot read %s\n", underCi ? "missing under CI" : "skipped", argv[1]);
    return underCi ? 1 : 77;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  const Tally onMain = Check(lines);
  Tally onWorker;
  std::thread([&] { onWorker = Check(lines); }).join();
  const bool mainOk = Report("main thread", onMain);
  const bool workerOk = Report("second thread", onWorker);
  return mainOk && workerOk ? 0 : 1;
}
