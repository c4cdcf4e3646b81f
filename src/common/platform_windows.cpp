// Windows. File names travel through the program as UTF-8 and reach the
// system as UTF-16.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include "common/platform.h"

namespace tarven::platform {

namespace {

// The size is passed explicitly, so `length` counts no terminator. Empty text returns early
// because the conversion rejects a zero length.
std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// Passing -1 makes `length` count the terminator: "ab" gives 3, cut back to 2 below. Zero is a
// failed conversion and 1 an empty text; both give an empty string.
std::string Narrow(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(length - 1));
  return narrow;
}

// The system allocates the message, so it goes back through LocalFree once copied. An error
// without a message, say 12345, reads "error 12345".
std::string Reason(DWORD error) {
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) reason.pop_back();
  return reason;
}

// Read by the interrupt handler, which the C runtime runs on a thread of its own.
std::atomic<bool> pendingSet{false};
wchar_t pendingName[32768];
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void RemovePendingAndDie(int signal) {
  if (pendingSet.load()) DeleteFileW(pendingName);
  // With the default action restored, raising the signal again ends the process instead of coming
  // back here.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Removes the temporary file unless it has taken the destination's place.
class TempFile {
 public:
  explicit TempFile(const std::wstring& destination) {
    // Shared by all instances, so each attempt in the process takes a new number.
    static std::atomic<unsigned> serial{0};
    const unsigned seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
    for (int attempt = 0; attempt < 100 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      wchar_t suffix[16];
      // Six hex digits from the low 24 bits: with seed 0x12345678, serial 0 gives ".345678" and
      // serial 1 adds 0x9E37, giving ".34f4af".
      swprintf(suffix, 16, L".%06x", (seed + serial++ * 40503u) & 0xFFFFFFu);
      name_ = destination + suffix;
      // CREATE_NEW fails on a name already taken, so no existing file is overwritten.
      handle_ = CreateFileW(name_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      // A taken name is worth another suffix; any other error would meet the next one too.
      if (handle_ == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle_ == INVALID_HANDLE_VALUE) {
      error_ = GetLastError();
      return;
    }
    created_ = true;
    SetPendingFile(Narrow(name_.c_str()));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // The handle is closed before the delete: it was opened without sharing, which would refuse the
  // delete.
  ~TempFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (created_ && !committed_) DeleteFileW(name_.c_str());
    if (created_) SetPendingFile("");
  }

  bool ok() const { return created_; }
  DWORD error() const { return error_; }
  HANDLE handle() const { return handle_; }
  const std::wstring& name() const { return name_; }
  bool Close() {
    const bool closed = CloseHandle(handle_) != 0;
    // Reset even when closing failed, so that the destructor does not close the handle again.
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }
  void Committed() { committed_ = true; }

 private:
  std::wstring name_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD error_ = 0;
  bool created_ = false;
  bool committed_ = false;
};

bool WriteRun(HANDLE handle, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so a run goes out in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(handle, bytes.data() + done, chunk, &wrote, nullptr)) return false;
    // Success with no bytes written would loop forever; it becomes an error that the caller reads
    // with GetLastError.
    if (wrote == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    done += wrote;
  }
  return true;
}

bool WriteAll(HANDLE handle, ByteRuns runs) {
  for (const std::span<const uint8_t> run : runs) {
    if (!WriteRun(handle, run)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  // main()'s arguments are in the ANSI code page, which cannot hold every
  // name: take the system's UTF-16 command line instead.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
  // The array and its strings are one block, freed by one call.
  LocalFree(wide);
  return args;
}

void PrepareProcess() {
  _setmode(_fileno(stdout), _O_BINARY);
  std::signal(SIGINT, RemovePendingAndDie);
  std::signal(SIGTERM, RemovePendingAndDie);
}

// The Windows heap is one heap for every thread already.
void ShareOneHeap() {}

void ReleaseFreeMemory() {}

void HoldFreedMemory() {}

// Windows places a new thread on an idle processor by itself.
void PlaceThread(std::thread&, unsigned) {}
int CurrentCpu() { return -1; }
void HoldThisThreadAwayFrom(int, unsigned) {}
void ReleaseThisThread() {}

unsigned UsableCpus() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, which counts 3.
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::FILE* OpenForReading(const std::string& path) { return _wfopen(Widen(path).c_str(), L"rb"); }

void SetPendingFile(const std::string& path) {
  // Cleared before the copy, so a handler starting meanwhile does not take up a half-written name.
  pendingSet.store(false);
  const std::wstring wide = Widen(path);
  // A name that leaves no room for its terminator is not registered.
  if (wide.empty() || wide.size() >= sizeof(pendingName) / sizeof(pendingName[0])) return;
  std::memcpy(pendingName, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  pendingSet.store(true);
}

ReplaceResult ReplaceFileContents(const std::string& path, ByteRuns bytes) {
  const std::wstring destination = Widen(path);
  const DWORD attributes = destination.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(destination.c_str());
  if (destination.empty()) return {ReplaceStatus::kCannotCreate, Reason(ERROR_INVALID_NAME)};
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it is ruled out
  // first; a missing file is simply created.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {ReplaceStatus::kCannotCreate, Reason(ERROR_DIRECTORY)};
  }
  TempFile temp(destination);
  if (!temp.ok()) return {ReplaceStatus::kCannotCreate, Reason(temp.error())};
  // The reason is fetched before `temp` is destroyed, whose cleanup calls could change the last
  // error.
  if (!WriteAll(temp.handle(), bytes)) return {ReplaceStatus::kFailed, Reason(GetLastError())};
  // Closed before the move, which the unshared handle would block.
  if (!temp.Close()) return {ReplaceStatus::kFailed, Reason(GetLastError())};
  // A plain rename cannot land on an existing file here.
  if (!MoveFileExW(temp.name().c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {ReplaceStatus::kFailed, Reason(GetLastError())};
  }
  // From here the destructor leaves the temporary name alone and just clears the pending one.
  temp.Committed();
  return {};
}

}  // namespace tarven::platform
