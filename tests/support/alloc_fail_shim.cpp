// A preloaded library that makes the C library's allocator fail on demand,
// so that the tests can run the real program out of memory at every point
// of a build. It stands in front of malloc and its kin and hands every
// request to glibc's own allocator until the chosen one; from then on every
// request of the chosen threads fails, as on a machine that has run out.
// (C++'s operator new asks malloc, so it fails too, with std::bad_alloc.)
//
// Environment (read here only, once, when the library is loaded):
//   TARVEN_SHIM_FAIL_AFTER=N   the first N counted requests succeed, the rest
//                              fail; unset: none fails
//   TARVEN_SHIM_THREADS=WHICH  which threads' requests are counted and fail:
//                              "caller" (the process's first thread),
//                              "workers" (every other one) or "all" (default)
//   TARVEN_SHIM_COUNT_FILE=F   an existing file of 8 bytes that holds, while
//                              the program runs, how many requests were
//                              counted (the program may end without exit
//                              handlers, so the count is kept in the file)
//
// Built without the C++ runtime: it must not allocate, throw or need
// anything that is being replaced.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

enum class Threads { kAll, kCaller, kWorkers };

std::atomic<bool> armed{false};
uint64_t failAfter = 0;
Threads which = Threads::kAll;
std::atomic<uint64_t> ownCount{0};
std::atomic<uint64_t>* counted = &ownCount;

// 1 on the process's first thread, 2 on any other, 0 before it is known.
__attribute__((tls_model("initial-exec"))) thread_local int threadKind = 0;

bool OnCaller() {
  if (threadKind == 0) threadKind = syscall(SYS_gettid) == getpid() ? 1 : 2;
  return threadKind == 1;
}

// True when this request is to fail.
bool Refuse() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  if (which != Threads::kAll && OnCaller() != (which == Threads::kCaller)) return false;
  return counted->fetch_add(1, std::memory_order_relaxed) >= failAfter;
}

uint64_t ParseCount(const char* text) {
  uint64_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) n = n * 10 + static_cast<uint64_t>(*text - '0');
  return n;
}

__attribute__((constructor)) void Arm() {
  if (const char* file = getenv("TARVEN_SHIM_COUNT_FILE")) {
    const int fd = open(file, O_RDWR);
    if (fd >= 0) {
      void* map = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      close(fd);
      if (map != MAP_FAILED) {
        counted = static_cast<std::atomic<uint64_t>*>(map);
        counted->store(0);
      }
    }
  }
  if (const char* threads = getenv("TARVEN_SHIM_THREADS")) {
    if (strcmp(threads, "caller") == 0) which = Threads::kCaller;
    if (strcmp(threads, "workers") == 0) which = Threads::kWorkers;
  }
  const char* after = getenv("TARVEN_SHIM_FAIL_AFTER");
  failAfter = after != nullptr ? ParseCount(after) : UINT64_MAX;
  armed.store(true);
}

void* Refused() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return Refuse() ? Refused() : __libc_malloc(size); }

void* calloc(size_t count, size_t size) { return Refuse() ? Refused() : __libc_calloc(count, size); }

void* realloc(void* old, size_t size) {
  // Freeing through realloc(p, 0) is not a request for memory.
  if (old != nullptr && size == 0) return __libc_realloc(old, size);
  return Refuse() ? Refused() : __libc_realloc(old, size);
}

void* memalign(size_t alignment, size_t size) { return Refuse() ? Refused() : __libc_memalign(alignment, size); }

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (Refuse()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }

}  // extern "C"
