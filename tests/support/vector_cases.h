// The shared geometry vector file: "CI ... -> x y" (cut points), "CS ... ->
// 0xNN" (classifications, by the rules and by the kernel's quick test) and
// "SA dx dy -> a" (seg angles), each worked out exactly; '#' starts a
// comment. Needs only the core library, so that the GoogleTest suite and the
// stand-alone checker of cross builds read the file alike.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace tarven::testing {

struct VectorTally {
  size_t cases = 0;
  size_t failures = 0;
  std::string firstFailures;  // the first ten, a line each
};

// The file's lines, without a trailing carriage return.
std::vector<std::string> ReadVectorLines(std::istream& in);

// Checks every case of `lines` on the calling thread.
VectorTally CheckVectorLines(const std::vector<std::string>& lines);

}  // namespace tarven::testing
