/*
 * Starts child programs with their stdout on a pipe and collects what they print and how they end.
 * The one-shot commands spawn, read the pipe to its end and then reap the child. A Process instead
 * keeps its pid and a non-blocking pipe, and its methods poll both through WaitUntil. Its status_
 * stays empty until the child has been reaped, and the destructor relies on that to decide whether
 * there is still something to stop.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    const bool remove = change[0] == '-';
    const std::string name = remove ? change.substr(1) : change.substr(0, change.find('='));
    // The "=" in the prefix keeps longer names apart: "-DISPLAY" drops "DISPLAY=:0" but leaves
    // "DISPLAY_NUM=1". An added variable loses its old entry first, so it appears once.
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    if (!remove) env.push_back(change);
  }
  return env;
}

// The pointers borrow from `strings`, which must outlive the result and stay unchanged; the null
// at the end is what the spawn call stops at.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts the program with its stdout on a pipe; answers the pid and the
// pipe's reading end. Its stderr goes to that pipe too when `withStderr`, to
// `errFd` when that is open, and is left as ours otherwise.
std::pair<pid_t, int> Spawn(std::vector<std::string> argv, const std::vector<std::string>& env,
                            bool withStderr = false, int errFd = -1) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other children; a stray writing end would hold back
  // end-of-file here. The copies dup2 makes on 1 and 2 don't carry the flag, so they survive the
  // exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  std::vector<std::string> envStrings = Environment(env);
  std::vector<char*> args = CStrings(argv), envp = CStrings(envStrings);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  return {pid, fds[0]};
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Everything readable from `fd` until its end.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// What the started program printed on its stdout, and how it ended.
Output Finish(pid_t pid, int fd) {
  Output result;
  // Read before waiting: a child that fills the pipe blocks until someone empties it, and would
  // never exit.
  result.out = ReadAll(fd);
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = ExitCode(status);
  return result;
}

}  // namespace

Output RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  bool withStderr) {
  const auto [pid, fd] = Spawn(argv, env, withStderr);
  return Finish(pid, fd);
}

Output RunCommandApart(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // A file, not a second pipe: nothing has to read both while it runs.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  if (!err) throw std::runtime_error(std::strerror(errno));
  const auto [pid, fd] = Spawn(argv, env, false, ::fileno(err.get()));
  Output result = Finish(pid, fd);
  ::lseek(::fileno(err.get()), 0, SEEK_SET);
  // The child wrote through a duplicate of this descriptor, which shares its file offset; without
  // the rewind, reading would start at the end and find nothing.
  result.err = ReadAll(::fileno(err.get()));
  return result;
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
bool WaitUntil(const std::function<bool()>& ready, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::tie(pid_, out_) = Spawn(argv, env);
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
}

// Once the child is reaped its pid may belong to another process, so signals go out only while
// status_ is empty.
Process::~Process() {
  if (!status_) {
    ::kill(pid_, SIGTERM);
    if (!Wait(milliseconds(2000))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ::close(out_);
}

void Process::ReadAvailable() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    // Also ends the loop when the pipe is merely empty, as a non-blocking read then returns -1.
    if (n <= 0) break;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t newline;
  // "ab\ncd" yields the line "ab" and leaves "cd" pending until its newline arrives.
  while ((newline = pending_.find('\n')) != std::string::npos) {
    lines_.push_back(pending_.substr(0, newline));
    pending_.erase(0, newline + 1);
  }
}

const std::vector<std::string>& Process::Lines() {
  ReadAvailable();
  return lines_;
}

std::optional<std::string> Process::WaitLine(const std::function<bool(const std::string&)>& match,
                                             milliseconds timeout) {
  std::optional<std::string> found;
  WaitUntil(
      [&] {
        ReadAvailable();
        for (; seen_ < lines_.size(); ++seen_) {
          if (match(lines_[seen_])) {
            // Steps past the match, so the next call starts at the line after it. Lines that
            // didn't match are passed for good too, even when the wait times out.
            found = lines_[seen_++];
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<int> Process::Wait(milliseconds timeout) {
  WaitUntil(
      [&] {
        int status = 0;
        // A child can be reaped only once, so the code is kept and later calls skip waitpid.
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = ExitCode(status);
        return status_.has_value();
      },
      timeout);
  return status_;
}

}  // namespace e2e
