// Standard output of a run, the fatal-error exceptions and the progress spinner.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarven {

// A stage that cannot go on throws this; the driver prints it framed and
// ends with exit status 5.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure reported as a plain line, not framed (a missing input, an
// output that cannot be created).
class PlainError : public std::runtime_error {
 public:
  PlainError(const std::string& text, int status) : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Lets GCC and clang check the printf-style arguments. MinGW's g++ takes
// "printf" for the Microsoft dialect, which lacks %zu; its C++ library uses
// the standard one.
#if defined(__MINGW32__)
#define TARVEN_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define TARVEN_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define TARVEN_PRINTF_FORMAT(f, a)
#endif

[[noreturn]] void ReportFatal(const char* format, ...) TARVEN_PRINTF_FORMAT(1, 2);
std::string Format(const char* format, ...) TARVEN_PRINTF_FORMAT(1, 2);

class Console {
 public:
  // Writes to `sink` (may be null); with `capture` set, also keeps a copy.
  explicit Console(std::FILE* sink, bool capture = false);

  // Quiet: only errors are shown; the spinner and the progress lines are not.
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  bool quiet() const { return quiet_; }

  void Print(std::string_view text);
  // Shown also when quiet.
  void PrintError(std::string_view text);
  void Printf(const char* format, ...) TARVEN_PRINTF_FORMAT(2, 3);
  void Flush();

  // The spinner: one 8-bit counter for the whole run; every 16th call shows
  // the next character of "/-\|" followed by a backspace.
  void ShowProgress();
  // The same as `calls` consecutive ShowProgress() calls.
  void AdvanceProgress(uint64_t calls);
  // ShowProgress() calls so far, counting each of AdvanceProgress's.
  uint64_t progressCalls() const { return calls_; }

  const std::string& captured() const { return captured_; }
  uint8_t spinnerCounter() const { return counter_; }

 private:
  void EmitSpinner();

  std::FILE* sink_;
  bool capture_;
  bool quiet_ = false;
  bool interactive_;  // flush each spinner character so it shows during the loop
  uint8_t counter_ = 0;
  uint64_t calls_ = 0;
  std::string captured_;
};

}  // namespace tarven
