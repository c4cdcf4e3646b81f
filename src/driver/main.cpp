#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  // An output past the file-size limit must fail as a write error, so the
  // temporary file is removed, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Redirected output need not go out a line at a time.
  static char buffer[1 << 16];
  if (isatty(fileno(stdout)) == 0) std::setvbuf(stdout, buffer, _IOFBF, sizeof(buffer));
  const std::vector<std::string> args(argv, argv + argc);
  tarven::Console console(stdout);
  const int status = tarven::RunTarven(args, console);
  // Everything is written and flushed: end without waiting for the idle
  // worker threads to be joined one by one.
  std::fflush(stdout);
  std::_Exit(status);
}
