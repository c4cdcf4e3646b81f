// The shared geometry vectors (support/vector_cases.h). They run on the main thread and on a new thread, since a platform may
// start threads with other floating-point settings.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/test_paths.h"
#include "support/vector_cases.h"

namespace tarven::testing {
namespace {

VectorTally RunVectors(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return VectorTally{0, 1, "  cannot read " + path.string() + "\n"};
  return CheckVectorLines(ReadVectorLines(in));
}

void Expect(const VectorTally& o, const std::filesystem::path& path, const char* where) {
  EXPECT_GT(o.cases, 0u) << path.string() << " holds no cases";
  EXPECT_EQ(o.failures, 0u) << where << ": " << o.failures << " of " << o.cases << " cases in " << path.string()
                            << " fail; the first ones:\n"
                            << o.firstFailures;
}

TEST(GeometryVectors, EveryCaseMatchesOnTheMainThreadAndOnANewThread) {
  const auto path = VectorsFile();
  if (!path) {
    TARVEN_SKIP_OR_FAIL("no geometry vectors: set TARVEN_VECTORS or provide ../shared/vectors/geometry.txt");
  }
  Expect(RunVectors(*path), *path, "main thread");
  VectorTally onThread;
  std::thread worker([&] { onThread = RunVectors(*path); });
  worker.join();
  Expect(onThread, *path, "new thread");
}

}  // namespace
}  // namespace tarven::testing
