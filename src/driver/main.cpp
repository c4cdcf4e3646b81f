#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/platform.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  tarven::platform::PrepareProcess();
  // Redirected output need not go out a line at a time.
  static char buffer[1 << 16];
  if (!tarven::platform::IsTerminal(stdout)) std::setvbuf(stdout, buffer, _IOFBF, sizeof(buffer));
  tarven::Console console(stdout);
  int status = 0;
  try {
    const std::vector<std::string> args = tarven::platform::Arguments(argc, argv);
    status = tarven::RunTarven(args, console);
  } catch (const std::bad_alloc&) {
    status = tarven::ReportOutOfMemory(console);
  }
  // Everything is written and flushed: end without waiting for the idle
  // worker threads to be joined one by one.
  std::fflush(stdout);
  std::_Exit(status);
}
