// `colorprobe --prompt` and what hears it: see prompt_socket.cpp.
#pragma once

#include <string>
#include <vector>

namespace plat::gtk {

// The running program's end. Take answers whether the request came since
// the previous call; it never waits.
class PromptListener {
 public:
  PromptListener();
  ~PromptListener();
  PromptListener(const PromptListener&) = delete;
  PromptListener& operator=(const PromptListener&) = delete;

  bool Take();

 private:
  // Takes the waiting connections when the main loop sees the socket
  // readable, so a poll with nothing sent costs no system call. False when
  // no file descriptor was left for one.
  bool Accept();
  // Has the main loop watch the socket, or leaves it unwatched a while.
  void Watch();
  void Rest();
  struct Pending {
    int fd;
    int polls;
    std::string received;
  };
  int fd_ = -1;
  unsigned watch_ = 0;
  unsigned rest_ = 0;  // the timer that watches the socket again after a rest
  bool bound_ = false;
  std::string path_;
  std::vector<Pending> pending_;
};

// The sender's end: tells every running program of this user. Exit code 0
// when at least one was told; otherwise says so on stderr and answers 1.
int SendPrompt();

}  // namespace plat::gtk
