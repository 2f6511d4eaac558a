// Files on POSIX systems, with the operating system's own text for every
// failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/files.h"
#include "platform/types.h"

namespace {

std::string Reason(int err) { return std::strerror(err); }

// Closes on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result: close can be where a write fails.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens a new file of its own beside `path` for writing, under a name no other
// save, of this process or another, is using, so that each save writes only
// its own bytes. Sets `temp` to its name; -1 with errno when none can be made.
// A file left by a save that was cut short is never read, and never reused.
int CreateTempBeside(const std::string& path, std::string& temp) {
  static std::mt19937_64 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  for (int attempt = 0;; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%08llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFull));
    temp = path + suffix;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

}  // namespace

bool FolderWritable(const std::string& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string UserFolder(const std::string& program) {
  // A relative XDG_CONFIG_HOME is not to be used.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/" + program;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/')
    throw PlatformError("no folder for the user's files: neither XDG_CONFIG_HOME nor HOME is set");
  return std::string(home) + "/.config/" + program;
}

void CreateFolders(const std::string& folder) {
  // Each level in turn; the user's own folders are for the user alone.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string level = folder.substr(0, at);
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
      throw FileCreateError(level, Reason(errno));
  }
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::uint8_t> ReadFileHead(const std::string& path, std::size_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer: start-up would hang
  // on one left at the mask file's path. Regular files ignore the flag.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw FileOpenError(path, Reason(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw FileOpenError(path, Reason(errno));
  if (S_ISDIR(st.st_mode)) throw FileOpenError(path, Reason(EISDIR));

  std::vector<std::uint8_t> bytes(maxBytes);
  std::size_t got = 0;
  while (got < maxBytes) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, maxBytes - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileOpenError(path, Reason(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void ReplaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string temp;
  Fd fd(CreateTempBeside(path, temp));
  if (fd.get() < 0) throw FileCreateError(path, Reason(errno));

  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    throw FileCreateError(path, Reason(err));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail(errno);
  if (fd.Close() != 0) fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno);

  // Make the rename itself durable. The new file is already in place, so a
  // failure here is not worth reporting.
  Fd dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}
