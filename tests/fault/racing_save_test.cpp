// Two processes saving the same mask file at the same moment, as two copies
// of the program closing together do: every round, the file holds exactly the
// bytes of a save that reported success, and no temporary file is left.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "fault_support.h"
#include "platform/files.h"

namespace {

// Forks a child that waits until the pipe `go` is closed by every writer,
// then saves `bytes` at `path`; it exits with 0 when the save reported
// success.
pid_t StartSave(const int go[2], const std::string& path, const Bytes& bytes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    char c;
    while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
    }
    try {
      ReplaceFileContents(path, bytes);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  return pid;
}

bool Succeeded(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RacingSaves, TheFileHoldsTheBytesOfASaveThatSucceeded) {
  Scratch scratch;
  const std::string path = scratch / "colorprobe.dat";
  const Bytes first(93, 1), second(93, 2);
  int wrong = 0, failed = 0;
  const int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    ::unlink(path.c_str());
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t a = StartSave(go, path, first);
    const pid_t b = StartSave(go, path, second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ::close(go[0]);
    ::close(go[1]);  // both start now
    const bool aOk = Succeeded(a), bOk = Succeeded(b);
    failed += !aOk + !bOk;
    const std::optional<Bytes> now = ReadAll(path);
    if (!((aOk && now == first) || (bOk && now == second))) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "rounds of " << rounds
                      << " in which the file held no successful save's bytes";
  EXPECT_EQ(failed, 0) << "saves that reported failure";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"colorprobe.dat"});
}

}  // namespace
