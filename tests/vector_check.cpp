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
#include <string>
#include <thread>
#include <vector>

#include "support/vector_cases.h"

namespace {

bool Report(const char* where, const tarven::testing::VectorTally& t) {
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
  const std::vector<std::string> lines = tarven::testing::ReadVectorLines(in);
  const tarven::testing::VectorTally onMain = tarven::testing::CheckVectorLines(lines);
  tarven::testing::VectorTally onWorker;
  std::thread([&] { onWorker = tarven::testing::CheckVectorLines(lines); }).join();
  const bool mainOk = Report("main thread", onMain);
  const bool workerOk = Report("second thread", onWorker);
  return mainOk && workerOk ? 0 : 1;
}
