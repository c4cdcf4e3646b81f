// Linux and other POSIX systems.
#include <fcntl.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/platform.h"

namespace tarven::platform {

namespace {

// Read by the signal handler, so a fixed buffer and a lock-free flag.
std::atomic<bool> pendingSet{false};
char pendingName[4096];
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void RemovePendingAndDie(int signal) {
  if (pendingSet.load()) unlink(pendingName);
  // End as the signal would have ended us, so the caller sees why.
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  sigaction(signal, &deflt, nullptr);
  raise(signal);
}

void CatchUnlessIgnored(int signal) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;  // nohup keeps working
  struct sigaction action {};
  action.sa_handler = RemovePendingAndDie;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

std::string Reason(int error) { return std::strerror(error); }

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name the data really goes to: symbolic links followed one by one (a
// dangling link names the file to create), relative targets taken from the
// link's own directory.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) return path;
    target.resize(static_cast<size_t>(length));
    path = target.starts_with('/') ? target : DirectoryOf(path) + target;
  }
  return path;  // still a link: a loop, which the replace refuses
}

bool WriteRun(int fd, std::span<const uint8_t> bytes, int& error) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = wrote < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

bool WriteAll(int fd, ByteRuns runs, int& error) {
#ifdef FALLOC_FL_KEEP_SIZE
  // The file's blocks are allocated before it is written. Left to be
  // allocated as the data is flushed, ext4 allocates them when the file is
  // renamed over the old output, and that rename then takes longer (about
  // 0.8 ms) than writing a small map's output. Only a hint: where the file
  // system cannot allocate ahead, the writes do it as always.
  off_t size = 0;
  for (const std::span<const uint8_t> run : runs) size += static_cast<off_t>(run.size());
  if (size > 0) (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
#endif
  for (const std::span<const uint8_t> run : runs) {
    if (!WriteRun(fd, run, error)) return false;
  }
  return true;
}

// A device or pipe named as the output (/dev/null, a FIFO) is written to,
// not replaced by a regular file.
ReplaceResult WriteInPlace(const std::string& path, ByteRuns bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return {ReplaceStatus::kCannotCreate, Reason(errno)};
  int error = 0;
  const bool wrote = WriteAll(fd, bytes, error);
  if (close(fd) != 0 && wrote) return {ReplaceStatus::kFailed, Reason(errno)};
  if (!wrote) return {ReplaceStatus::kFailed, Reason(error)};
  return {};
}

// Removes the temporary file unless it has taken the destination's place.
class TempFile {
 public:
  explicit TempFile(const std::string& destination) : name_(destination + ".XXXXXX") {
    fd_ = mkstemp(name_.data());
    created_ = fd_ >= 0;
    if (created_) SetPendingFile(name_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (created_ && !committed_) unlink(name_.c_str());
    if (created_) SetPendingFile("");
  }

  bool ok() const { return created_; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  int Close() {
    const int result = close(fd_);
    fd_ = -1;
    return result;
  }
  void Committed() { committed_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareProcess() {
  signal(SIGXFSZ, SIG_IGN);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) CatchUnlessIgnored(s);
}

void ShareOneHeap() {
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  // Giving memory back walks the whole heap (about 0.15 ms a megabyte):
  // worth it only where much is free, as after the tree of a map past the
  // classic limits, not after that of an ordinary map.
  constexpr size_t kWorthGivingBack = size_t{8} << 20;
  if (mallinfo2().fordblks >= kWorthGivingBack) malloc_trim(0);
#endif
}

void HoldFreedMemory() {
#ifdef M_MMAP_THRESHOLD
  // glibc's own largest threshold: blocks up to 32 MB come from the heap,
  // and the heap's top is given back only past 64 MB free.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

unsigned UsableCpus() {
#ifdef CPU_COUNT
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

#ifdef CPU_COUNT
// The index-th CPU of the process's mask other than `away` (any CPU when
// `away` is -1); false when there is none.
bool PickCpu(int away, unsigned index, cpu_set_t& one) {
  cpu_set_t usable;
  if (sched_getaffinity(getpid(), sizeof(usable), &usable) != 0) return false;
  if (away >= 0 && away < CPU_SETSIZE) CPU_CLR(away, &usable);
  const int others = CPU_COUNT(&usable);
  if (others == 0) return false;
  int wanted = static_cast<int>(index % static_cast<unsigned>(others));
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &usable) || wanted-- > 0) continue;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return true;
  }
  return false;
}
#endif

}  // namespace

void PlaceThread(std::thread& thread, unsigned index) {
#ifdef CPU_COUNT
  cpu_set_t one;
  if (PickCpu(sched_getcpu(), index, one)) pthread_setaffinity_np(thread.native_handle(), sizeof(one), &one);
#else
  (void)thread;
  (void)index;
#endif
}

int CurrentCpu() {
#ifdef CPU_COUNT
  return sched_getcpu();
#else
  return -1;
#endif
}

void HoldThisThreadAwayFrom(int cpu, unsigned index) {
#ifdef CPU_COUNT
  cpu_set_t one;
  if (PickCpu(cpu, index, one)) pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
#else
  (void)cpu;
  (void)index;
#endif
}

void ReleaseThisThread() {
#ifdef CPU_COUNT
  // The main thread's mask is the process's, as it was started.
  cpu_set_t usable;
  if (sched_getaffinity(getpid(), sizeof(usable), &usable) == 0) {
    pthread_setaffinity_np(pthread_self(), sizeof(usable), &usable);
  }
#endif
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

void SetPendingFile(const std::string& path) {
  pendingSet.store(false);
  if (path.empty() || path.size() >= sizeof(pendingName)) return;
  std::memcpy(pendingName, path.c_str(), path.size() + 1);
  pendingSet.store(true);
}

ReplaceResult ReplaceFileContents(const std::string& path, ByteRuns bytes) {
  // What the name leads to is asked first: some links cannot be followed
  // by name (/dev/stdout on a pipe leads to "pipe:[N]"), but a pipe or a
  // device is written through the name given.
  struct stat end {};
  if (stat(path.c_str(), &end) == 0 && !S_ISREG(end.st_mode) && !S_ISDIR(end.st_mode)) return WriteInPlace(path, bytes);
  const std::string destination = FollowLinks(path);
  struct stat old {};
  if (lstat(destination.c_str(), &old) == 0 && S_ISLNK(old.st_mode)) return {ReplaceStatus::kCannotCreate, Reason(ELOOP)};
  const bool exists = stat(destination.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return {ReplaceStatus::kCannotCreate, Reason(EISDIR)};
  if (exists && !S_ISREG(old.st_mode)) return WriteInPlace(destination, bytes);

  TempFile temp(destination);
  if (!temp.ok()) return {ReplaceStatus::kCannotCreate, Reason(errno)};
  if (exists) {
    // Owner and group first: changing them may clear the set-id bits.
    if (fchown(temp.fd(), old.st_uid, old.st_gid) != 0) {
      // Not permitted for someone else's file: it becomes the caller's.
    }
    fchmod(temp.fd(), old.st_mode & 07777);
  } else {
    // The permissions a freshly created file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(temp.fd(), 0666 & ~mask);
  }
  int error = 0;
  if (!WriteAll(temp.fd(), bytes, error)) return {ReplaceStatus::kFailed, Reason(error)};
  if (temp.Close() != 0) return {ReplaceStatus::kFailed, Reason(errno)};
  if (std::rename(temp.name().c_str(), destination.c_str()) != 0) {
    // The name itself cannot be a file (empty, or in a vanished directory).
    const ReplaceStatus status = errno == EISDIR || errno == ENOENT ? ReplaceStatus::kCannotCreate : ReplaceStatus::kFailed;
    return {status, Reason(errno)};
  }
  temp.Committed();
  return {};
}

}  // namespace tarven::platform
