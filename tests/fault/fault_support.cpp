/*
 * Stages file system faults and checks their results without the program's own file code. Scratch
 * records its mounts as a stack, so its destructor can undo them newest first before deleting the
 * folder. Mounting first moves the process into a private namespace, and callers get a reason to
 * skip when that fails. WindowTest resets the globals before a test and destroys the forms after
 * it.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fake/program_reset.h"
#include "hotkey/key_watch.h"
#include "platform/application.h"
#include "probe/probe_state.h"
#include "window/form1.h"

namespace {

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Mounts made by the tests vanish with the process, even when it dies.
std::optional<std::string> PrivateMountNamespace() {
  // The static runs this once per process, so later callers get the first outcome, failure
  // included.
  static const std::optional<std::string> failure = []() -> std::optional<std::string> {
    if (::geteuid() != 0) return "mounting needs root";
    if (::unshare(CLONE_NEWNS) != 0) return Failed("unshare(CLONE_NEWNS)");
    // A new namespace can still share mount events with the old one; private propagation stops the
    // tests' mounts from reaching it.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return Failed("making / private");
    return std::nullopt;
  }();
  return failure;
}

// Runs in a top-down walk, because a folder needs write permission before its entries can be
// removed.
int Writable(const char* path, const struct stat* st, int, struct FTW*) {
  if (S_ISDIR(st->st_mode)) ::chmod(path, 0755);
  return 0;
}

int Remove(const char* path, const struct stat* st, int, struct FTW*) {
  S_ISDIR(st->st_mode) ? ::rmdir(path) : ::unlink(path);
  return 0;
}

}  // namespace

Scratch::Scratch() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/colorprobe-fault-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << Failed("mkdtemp " + pattern);
  path_ = pattern;
}

// Mounts go first, since a mount point cannot be removed. FTW_DEPTH then visits contents before
// their folder, as rmdir needs it empty, and FTW_PHYS keeps both walks from following symbolic
// links.
Scratch::~Scratch() {
  while (!mounts_.empty()) Unmount();
  ::nftw(path_.c_str(), Writable, 16, FTW_PHYS);
  ::nftw(path_.c_str(), Remove, 16, FTW_PHYS | FTW_DEPTH);
}

std::optional<std::string> Scratch::MountTmpfs(const std::string& target,
                                               const std::string& options) {
  if (auto why = PrivateMountNamespace()) return why;
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return Failed("mounting a tmpfs on " + target);
  mounts_.push_back(target);
  return std::nullopt;
}

std::optional<std::string> Scratch::BindReadOnly(const std::string& target) {
  if (auto why = PrivateMountNamespace()) return why;
  if (::mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return Failed("bind-mounting " + target);
  // Recorded before the remount, so the bind is still undone if that step fails.
  mounts_.push_back(target);
  // Linux ignores MS_RDONLY while creating a bind mount, hence this second call.
  if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return Failed("remounting " + target + " read-only");
  return std::nullopt;
}

void Scratch::Unmount() {
  if (::umount2(mounts_.back().c_str(), MNT_DETACH) != 0)
    ADD_FAILURE() << Failed("unmounting " + mounts_.back());
  mounts_.pop_back();
}

std::optional<Bytes> ReadAll(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Bytes bytes;
  std::uint8_t chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  ::close(fd);
  // A read error gives nullopt, while an empty file gives an empty vector.
  if (n < 0) return std::nullopt;
  return bytes;
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A failed ASSERT leaves only this function; callers must check HasFatalFailure to stop too.
  ASSERT_GE(fd, 0) << Failed("creating " + path);
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size())) << Failed("writing " + path);
}

// A link is described itself, not its target. A failed lstat gives the all-zero Identity.
Identity IdentityOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_mode, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

bool TempLeftBeside(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + ".tmp";
  // A folder that is not one (or is gone) holds no temporary file.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) return true;
  return false;
}

Bytes EncodeTable(const MaskTable& table) {
  // Three bytes per group: slot 5 fills bytes 15 to 17, and group 0 stays zero.
  Bytes bytes(93, 0);
  for (int slot = 1; slot <= kMaskSlots; ++slot) {
    const MaskColor& m = table[slot];
    bytes[3 * slot] = static_cast<std::uint8_t>(m.R);
    bytes[3 * slot + 1] = static_cast<std::uint8_t>(m.G);
    bytes[3 * slot + 2] = static_cast<std::uint8_t>(m.B);
  }
  return bytes;
}

MaskTable InvertedDefaults() {
  MaskTable table = kDefaultMasks;
  for (int slot = 1; slot <= kMaskSlots; ++slot) {
    MaskColor& m = table[slot];
    // 255 is odd, so no component equals its inverse: 100 becomes 155.
    m = {255 - m.R, 255 - m.G, 255 - m.B};
  }
  return table;
}

void WindowTest::SetUp() { fake::ResetProgram(); }

void WindowTest::TearDown() {
  Application->DestroyForms();
  Form1 = nullptr;
  fake::Reset();
}

void WindowTest::UseExeFolder(const std::string& exeDir) {
  fake::Get().exePath = exeDir + "/colorprobe";
}

// Call UseExeFolder first, because start-up looks for the mask file beside the executable.
void WindowTest::Start() {
  Application->Initialize();
  Application->CreateForm(Form1);
  Application->Run();
}

std::string WindowTest::MaskPath() const {
  // Worked out separately from MaskFilePath, so tests can compare the two: /x/colorprobe gives
  // /x/colorprobe.dat.
  const std::string& exe = fake::Get().exePath;
  return exe.substr(0, exe.rfind('/')) + "/colorprobe.dat";
}
