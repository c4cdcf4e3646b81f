/*
 * Formats printf-style text and sends it to an optional stream, an in-memory copy, or both. Printf
 * and the spinner pass through Print, which quiet mode silences; PrintError does the writing and
 * ignores that mode. ReportFatal throws its text instead of printing it.
 */
#include "common/console.h"

#include <cstdarg>
#include <vector>

#include "common/platform.h"

namespace tarven {

namespace {

std::string VFormat(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up its va_list, so it gets a copy and args stays usable for the second
  // pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  // The extra byte takes vsnprintf's terminator; the resize drops it.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

constexpr char kSpinner[] = "/-\\|/-\\|";

}  // namespace

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

void ReportFatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  throw FatalError(text);
}

Console::Console(std::FILE* sink, bool capture)
    : sink_(sink), capture_(capture), interactive_(sink != nullptr && platform::IsTerminal(sink)) {}

void Console::Print(std::string_view text) {
  if (!quiet_) PrintError(text);
}

void Console::PrintError(std::string_view text) {
  if (sink_ != nullptr) std::fwrite(text.data(), 1, text.size(), sink_);
  if (capture_) captured_.append(text);
}

void Console::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  Print(text);
}

void Console::Flush() {
  if (sink_ != nullptr) std::fflush(sink_);
}

void Console::EmitSpinner() {
  // The backspace lets the next character overwrite this one.
  const char bytes[2] = {kSpinner[(counter_ / 16) % 8], '\b'};
  Print(std::string_view(bytes, 2));
  if (interactive_) Flush();
}

void Console::ShowProgress() {
  ++calls_;
  if ((counter_ & 0x0F) == 0) EmitSpinner();
  ++counter_;
}

// Prints the same bytes as that many ShowProgress calls. With counter_ at 5 and 20 calls, it skips
// 11, prints at 16, then skips the last 8.
void Console::AdvanceProgress(uint64_t calls) {
  calls_ += calls;
  // Only every 16th call prints: jump from one printing call to the next.
  while (calls > 0) {
    const unsigned toNext = (16u - (counter_ & 0x0Fu)) & 0x0Fu;
    if (toNext == 0) {
      EmitSpinner();
      ++counter_;
      --calls;
      continue;
    }
    const uint64_t step = calls < toNext ? calls : toNext;
    counter_ = static_cast<uint8_t>(counter_ + step);
    calls -= step;
  }
}

}  // namespace tarven
