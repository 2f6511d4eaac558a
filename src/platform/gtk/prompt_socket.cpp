// `colorprobe --prompt`: where the desktop passes no keys to X programs (a
// Wayland compositor, while a Wayland program has the focus), a key binding
// of the desktop runs `colorprobe --prompt`, which tells every running
// colorprobe of the same user that Esc went down. The key watch reports it
// as a press of Esc at its next poll, so the prompt follows the same rules
// as a real Esc.
//
// Each running program listens on a Unix socket of its own,
// $XDG_RUNTIME_DIR/colorprobe/<process id>, in a folder only its user can
// enter; a connection from another user is closed unread (SO_PEERCRED), and
// anything but the one request is ignored. Nothing here waits: the main loop
// takes new connections as they come, and the few still sending their
// request are read without blocking once per poll. A
// socket left by a program that crashed refuses connections; the sender
// removes it, and a new program with the same process id replaces it.
#include "platform/gtk/prompt_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace plat::gtk {

namespace {

constexpr char kRequest[] = "prompt\n";
constexpr std::size_t kRequestSize = sizeof kRequest - 1;
// Connections still sending their request are kept this many polls at most.
constexpr int kPendingPolls = 3;
constexpr std::size_t kMaxPending = 8;

// The folder of the sockets, made when missing; nothing when there is no
// XDG_RUNTIME_DIR or the folder is not this user's alone.
std::optional<std::string> SocketFolder(bool make) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::string folder = std::string(runtime) + "/colorprobe";
  if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  return folder;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  if (path.size() >= sizeof address->sun_path) return false;
  *address = {};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsUs(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

PromptListener::PromptListener() {
  const std::optional<std::string> folder = SocketFolder(true);
  // Without XDG_RUNTIME_DIR (an X session without a session manager) the
  // key watch is the only way, silently.
  if (!folder && std::getenv("XDG_RUNTIME_DIR")) {
    std::fprintf(stderr,
                 "colorprobe: no folder of this user's own under XDG_RUNTIME_DIR: "
                 "`colorprobe --prompt` cannot reach this program\n");
  }
  if (!folder) return;
  path_ = *folder + "/" + std::to_string(::getpid());
  sockaddr_un address;
  if (!FillAddress(path_, &address)) return;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  ::unlink(path_.c_str());  // left by an earlier program with our process id
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd_, 8) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  bound_ = true;
  watch_ = g_unix_fd_add(
      fd_, G_IO_IN,
      [](int, GIOCondition, gpointer self) -> gboolean {
        static_cast<PromptListener*>(self)->Accept();
        return G_SOURCE_CONTINUE;
      },
      this);
}

PromptListener::~PromptListener() {
  if (watch_) g_source_remove(watch_);
  for (const Pending& p : pending_) ::close(p.fd);
  if (fd_ >= 0) ::close(fd_);
  if (bound_) ::unlink(path_.c_str());
}

void PromptListener::Accept() {
  for (;;) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) break;
    if (!PeerIsUs(client) || pending_.size() >= kMaxPending) {
      ::close(client);
      continue;
    }
    pending_.push_back({client, 0, {}});
  }
}

bool PromptListener::Take() {
  bool asked = false;
  for (auto it = pending_.begin(); it != pending_.end();) {
    char buffer[16];
    const ssize_t n = ::recv(it->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    bool finished = false;
    if (n > 0) {
      it->received.append(buffer, static_cast<std::size_t>(n));
      if (it->received == kRequest) {
        asked = true;
        finished = true;
      } else if (it->received.size() >= kRequestSize ||
                 std::string(kRequest).compare(0, it->received.size(), it->received) != 0) {
        finished = true;  // not the request
      }
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      finished = true;
    }
    if (!finished && ++it->polls >= kPendingPolls) finished = true;
    if (finished) {
      ::close(it->fd);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return asked;
}

int SendPrompt() {
  const std::optional<std::string> folder = SocketFolder(false);
  int told = 0;
  if (folder) {
    if (DIR* dir = ::opendir(folder->c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = *folder + "/" + entry->d_name;
        sockaddr_un address;
        if (!FillAddress(path, &address)) continue;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          if (PeerIsUs(fd) && ::send(fd, kRequest, kRequestSize, MSG_NOSIGNAL) ==
                                  static_cast<ssize_t>(kRequestSize))
            ++told;
        } else if (errno == ECONNREFUSED) {
          ::unlink(path.c_str());  // its program is gone
        }
        ::close(fd);
      }
      ::closedir(dir);
    }
  }
  if (told == 0) {
    std::fprintf(stderr, "colorprobe: 起動中の colorprobe が見つかりません。\n");
    return 1;
  }
  return 0;
}

}  // namespace plat::gtk
