#include "wad/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/console.h"

namespace tarven {

namespace {

[[noreturn]] void CannotOpen(const std::string& path) {
  throw PlainError(Format("Error: Could not open output PWAD file %s", path.c_str()), 1);
}

// Removes the temporary file unless it has been renamed into place.
class TempFile {
 public:
  explicit TempFile(const std::string& path) : name_(path + ".XXXXXX") {
    std::vector<char> pattern(name_.begin(), name_.end());
    pattern.push_back('\0');
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) CannotOpen(path);
    name_.assign(pattern.data());
    // Same permissions as a freshly created file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(name_.c_str());
  }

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
  bool committed_ = false;
};

}  // namespace

void CommitFile(const std::string& path, std::span<const uint8_t> bytes) {
  TempFile temp(path);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(temp.fd(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int error = wrote < 0 ? errno : ENOSPC;
      ReportFatal("cannot write output PWAD file %s: %s", path.c_str(), std::strerror(error));
    }
    done += static_cast<size_t>(wrote);
  }
  if (temp.Close() != 0) ReportFatal("cannot write output PWAD file %s: %s", path.c_str(), std::strerror(errno));
  if (std::rename(temp.name().c_str(), path.c_str()) != 0) {
    // The name itself cannot be a file (a directory, or empty): as if it could not be opened.
    if (errno == EISDIR || errno == ENOENT) CannotOpen(path);
    ReportFatal("cannot write output PWAD file %s: %s", path.c_str(), std::strerror(errno));
  }
  temp.Committed();
}

}  // namespace tarven
