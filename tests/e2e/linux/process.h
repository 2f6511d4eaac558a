// Child processes for the end-to-end tests: commands run to completion, and
// long-running programs whose output lines are read as they come and which
// are stopped when the object goes away, whatever the test's outcome.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Output {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out;
  std::string err;  // stderr, from RunCommandApart only
};

// Runs argv[0] (searched in PATH) and waits for it; `out` is what it printed
// on stdout, and on stderr too when `withStderr`.
Output RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  bool withStderr = false);

// The same, with stdout in `out` and stderr apart in `err`.
Output RunCommandApart(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {});

// Polls `ready` every 20 ms until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& ready, milliseconds timeout);

class Process {
 public:
  // `env` entries NAME=VALUE are added to this environment; "-NAME" removes
  // NAME.
  explicit Process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // Lines printed so far (complete lines only).
  const std::vector<std::string>& Lines();
  // Waits for a line for which `match` holds, looking at every line printed
  // since the previous call's match.
  std::optional<std::string> WaitLine(const std::function<bool(const std::string&)>& match,
                                      milliseconds timeout);
  // Exit code once it has exited; nullopt while it runs (or after timeout).
  std::optional<int> Wait(milliseconds timeout);

 private:
  void ReadAvailable();

  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::size_t seen_ = 0;
  std::optional<int> status_;
};

}  // namespace e2e
