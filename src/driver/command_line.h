// The command line: options before the file names, then the classic
// `tarven name.wad {output.wad}`.
#pragma once

#include <span>
#include <string>

#include "common/build_state.h"

namespace tarven {

struct CommandLine {
  enum class Action {
    kBuild,
    kUsage,    // the classic usage block: no options and a wrong file count
    kHelp,
    kVersion,
    kError,    // a wrong option: `error` says what, status 2
  };
  Action action = Action::kBuild;
  std::string error;
  std::string input;
  std::string output = "tmp.wad";
  std::string map;  // the marker to build (upper case); empty: the first map
  bool all = false;
  bool quiet = false;
  BuildOptions build;  // threads 0: every CPU the process may use
};

// `args` includes the program name. `defaults` are the build options that
// the options given change.
CommandLine ParseCommandLine(std::span<const std::string> args, BuildOptions defaults = {});

}  // namespace tarven
