/*
 * Hands a finished file to the platform's replace call and turns the result into a plain return or
 * the end of the run. The single-span overload passes its bytes on as one run.
 */
#include "wad/output_file.h"

#include "common/console.h"
#include "common/platform.h"

namespace tarven {

void CommitFile(const std::string& path, std::span<const uint8_t> bytes) {
  const std::span<const uint8_t> runs[] = {bytes};
  CommitFile(path, runs);
}

void CommitFile(const std::string& path, std::span<const std::span<const uint8_t>> runs) {
  const platform::ReplaceResult result = platform::ReplaceFileContents(path, runs);
  switch (result.status) {
    case platform::ReplaceStatus::kReplaced:
      return;
    case platform::ReplaceStatus::kCannotCreate:
      throw PlainError(Format("Error: Could not open output PWAD file %s", path.c_str()), 1);
    case platform::ReplaceStatus::kFailed:
      // Leaves the switch for the fatal report, which adds the platform's reason.
      break;
  }
  ReportFatal("cannot write output PWAD file %s: %s", path.c_str(), result.reason.c_str());
}

}  // namespace tarven
