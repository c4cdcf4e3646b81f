// What differs between operating systems: the command line, the console,
// CPUs, and files named in UTF-8 that are read or replaced whole. One source
// file per system implements it; nothing else in the program asks which
// system it runs on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tarven::platform {

// The program's arguments in UTF-8, whatever the system hands to main().
std::vector<std::string> Arguments(int argc, char** argv);

// Once, at the start of the command: standard output carries bytes exactly
// ("\n", never "\r\n"); SIGINT, SIGTERM and SIGHUP remove the pending file
// (see SetPendingFile) before the process ends by the signal; a file-size
// limit shows as a failed write instead of ending the process.
void PrepareProcess();

// Before the first thread starts: every thread allocates from one heap.
// The subtrees of one map built on workers free their buffers for the
// others to reuse, where heaps of their own would each keep theirs (a third
// of the peak memory on many cores); maps built side by side, which
// allocate all the time, are better off with a heap each.
void ShareOneHeap();

// Gives the heap's free memory back to the system where much of it is
// free: after the tree of a big map built on many threads, the freed
// buffers of its subtrees would otherwise stay with the process while the
// output lumps are made.
void ReleaseFreeMemory();

// From now on, big blocks freed stay in the heap for the next ones, rather
// than going back to the system at once: a stage that frees one array of
// megabytes and then asks for another reuses its pages, where fresh ones
// would each be cleared by the system (and unmapped ones taken from every
// thread). ReleaseFreeMemory still gives them back.
void HoldFreedMemory();

// CPUs this process may run on (its affinity mask, not the machine's size).
unsigned UsableCpus();

// A new worker thread starts on a CPU of its own: left on the CPU of the
// thread that made it, it would wait there for a scheduler tick (several
// milliseconds) before it first runs. PlaceThread, called by the maker
// before the new thread runs, holds `thread` to the index-th usable CPU
// other than the caller's; the new thread, once running, calls
// ReleaseThisThread to be free to move to any usable CPU again. A waking
// thread may likewise be put on the CPU of the thread that woke it, behind
// that one: a worker about to sleep holds itself to the index-th usable CPU
// other than that of the building thread when it last handed out work,
// and is released once woken. Where the system cannot say, all of these do
// nothing and CurrentCpu gives -1.
void PlaceThread(std::thread& thread, unsigned index);
void ReleaseThisThread();
int CurrentCpu();
void HoldThisThreadAwayFrom(int cpu, unsigned index);

// Whether `stream` is an interactive console.
bool IsTerminal(std::FILE* stream);

// Opens the file of UTF-8 name `path` for reading bytes; null when it cannot.
std::FILE* OpenForReading(const std::string& path);

enum class ReplaceStatus {
  kReplaced,
  kCannotCreate,  // no file can be made under that name: nothing was written
  kFailed,        // a write, close or the replace failed: see `reason`
};

struct ReplaceResult {
  ReplaceStatus status = ReplaceStatus::kReplaced;
  std::string reason;  // the system's words for a failure
};

// A file's contents as runs of bytes, written one after the other, so that
// large parts (the kept lumps of a whole WAD) need not be copied together.
using ByteRuns = std::span<const std::span<const uint8_t>>;

// Makes `bytes` the contents of the file of UTF-8 name `path`, all at once:
// they go to a temporary file beside it, which then takes the file's place.
// A file being replaced keeps its permissions; a symbolic link is followed,
// and its target (the last one of a chain) is what gets replaced. On any
// failure the old file is untouched and no temporary file is left behind.
ReplaceResult ReplaceFileContents(const std::string& path, ByteRuns bytes);

// The temporary file that an interruption must remove; an empty name means
// none. One at a time: ReplaceFileContents sets and clears it.
void SetPendingFile(const std::string& path);

}  // namespace tarven::platform
