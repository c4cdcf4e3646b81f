// libFuzzer target: the fuzzer's bytes are the input WAD, built whole in
// memory. A run may end normally, with a structurally sound output, or with
// FatalError/PlainError (the paths that print a message and exit non-zero).
// Anything else (a crash, a sanitizer report, an unsound output) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/build_state.h"
#include "driver/console.h"
#include "driver/run.h"
#include "support/wad_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarven::Console console(nullptr, false);
  tarven::BuildState state(console, tarven::BuildOptions{1, false});
  state.inputName = "fuzz.wad";
  state.file.assign(data, data + size);
  std::vector<uint8_t> out;
  try {
    out = tarven::BuildFromFile(state);
  } catch (const tarven::FatalError&) {
    return 0;
  } catch (const tarven::PlainError&) {
    return 0;
  }
  const std::vector<std::string> problems = tarven::testing::CheckBuiltWad(out);
  if (!problems.empty()) {
    for (const std::string& p : problems) std::fprintf(stderr, "unsound output: %s\n", p.c_str());
    __builtin_trap();
  }
  return 0;
}
