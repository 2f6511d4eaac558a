// `colorprobe --prompt`: where the desktop passes no keys to X programs (a
// Wayland compositor, while a Wayland program has the focus), a key binding
// of the desktop runs `colorprobe --prompt`, which tells every running
// colorprobe of the same user that Esc went down. The key watch reports it
// as a press of Esc at its next poll, so the prompt follows the same rules
// as a real Esc.
//
// Each running program listens on a Unix socket of its own,
// <runtime folder>/colorprobe/<process id>, in a folder only its user can
// enter (the runtime folder is GLib's: $XDG_RUNTIME_DIR, or the cache folder
// without it); a connection from another user is closed unread
// (SO_PEERCRED), and anything but the one request is ignored. The user's own
// folder found open to others is closed to them (mode 0700), and the program
// says so. A run of the program as another user with this user's runtime
// folder (plain `su` keeps XDG_RUNTIME_DIR) leaves a colorprobe/ folder that
// is not this user's: the program then listens in colorprobe-<uid>/ beside
// it, says so once, and the sender looks in both. Nothing here waits: the main loop takes new
// connections as they come, and the few still sending their request are read
// without blocking once per poll. Out of file descriptors, a connection
// cannot be taken and stays queued, which keeps the socket readable: the
// socket is left unwatched for a while, so the main loop does not spin.
//
// A program binds and listens under a hidden name, then renames the socket
// into place, so a socket under a process id always listens: one that
// refuses connections was left by a program that crashed, and the sender
// removes it (a new program with the same process id would replace it). The
// sender waits for each program a short while only: one that is stalled
// (its queue of connections full) is passed over and named on stderr, so
// neither the sender nor the desktop's key binding ever hangs on it.
#include "platform/gtk/prompt/prompt_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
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
// How long the sender waits for one program before passing it over.
constexpr std::chrono::milliseconds kConnectLimit(200);
// How long the socket goes unwatched when no file descriptor is left for a
// connection.
constexpr guint kRestMs = 250;

// The folders the sockets may be in: colorprobe/ in the runtime folder, and
// beside it colorprobe-<uid>/ for when the first is not this user's.
std::vector<std::string> SocketFolders() {
  const std::string runtime = g_get_user_runtime_dir();
  return {runtime + "/colorprobe", runtime + "/colorprobe-" + std::to_string(::getuid())};
}

// Whether the folder is there, a folder (not a link), this user's, and
// closed to everyone else. One of this user's that others may enter (made
// so by hand, or by a umask) is closed to them here: it is ours to close,
// and said on stderr when `say` is set. Opened, not named, for the check
// and the change, so both are of the same folder.
bool OursAlone(const std::string& folder, bool say) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  if (ours && (st.st_mode & 077) != 0) {
    if (::fchmod(fd, 0700) == 0) {
      if (say)
        std::fprintf(stderr,
                     "colorprobe: %s was open to other users (mode %04o): closed it to them "
                     "(0700)\n",
                     folder.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    } else {
      if (say)
        std::fprintf(stderr, "colorprobe: %s is open to other users and cannot be closed: %s\n",
                     folder.c_str(), std::strerror(errno));
      ours = false;
    }
  }
  ::close(fd);
  return ours;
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
  // The first folder that is this user's alone, made when missing.
  const std::vector<std::string> folders = SocketFolders();
  std::optional<std::string> folder;
  for (const std::string& f : folders) {
    ::mkdir(f.c_str(), 0700);
    if (OursAlone(f, true)) {
      folder = f;
      break;
    }
  }
  if (!folder) {
    std::fprintf(stderr,
                 "colorprobe: %s and %s are not this user's own: `colorprobe --prompt` cannot "
                 "reach this program; remove them\n",
                 folders[0].c_str(), folders[1].c_str());
    return;
  }
  if (*folder != folders[0])
    std::fprintf(stderr,
                 "colorprobe: %s is not this user's own (a run as another user leaves it so): "
                 "listening in %s instead; remove %s to end this note\n",
                 folders[0].c_str(), folder->c_str(), folders[0].c_str());
  path_ = *folder + "/" + std::to_string(::getpid());
  // Hidden from senders until it listens; left only by a crash in between.
  const std::string starting = *folder + "/." + std::to_string(::getpid()) + "-starting";
  sockaddr_un address;
  if (!FillAddress(starting, &address)) return;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  ::unlink(starting.c_str());
  // The rename replaces a socket left by an earlier program with our
  // process id.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(starting.c_str(), 0600) != 0 || ::listen(fd_, 8) != 0 ||
      ::rename(starting.c_str(), path_.c_str()) != 0) {
    ::unlink(starting.c_str());
    ::close(fd_);
    fd_ = -1;
    return;
  }
  bound_ = true;
  Watch();
}

void PromptListener::Watch() {
  watch_ = g_unix_fd_add(
      fd_, G_IO_IN,
      [](int, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<PromptListener*>(data);
        if (self->Accept()) return G_SOURCE_CONTINUE;
        self->watch_ = 0;
        self->Rest();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Out of file descriptors: the queued connection keeps the socket readable,
// so it is looked at again only after a rest.
void PromptListener::Rest() {
  rest_ = g_timeout_add(
      kRestMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PromptListener*>(data);
        self->rest_ = 0;
        self->Watch();
        return G_SOURCE_REMOVE;
      },
      this);
}

PromptListener::~PromptListener() {
  if (watch_) g_source_remove(watch_);
  if (rest_) g_source_remove(rest_);
  for (const Pending& p : pending_) ::close(p.fd);
  if (fd_ >= 0) ::close(fd_);
  if (bound_) ::unlink(path_.c_str());
}

bool PromptListener::Accept() {
  for (;;) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0)
      return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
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

namespace {

enum class Reach { kTold, kGone, kStalled, kFailed };

// Connects without blocking, and tries again while the program's queue of
// connections is full, until the limit.
Reach Connect(int fd, const sockaddr_un& address) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return Reach::kTold;
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED) return Reach::kGone;
    if (errno != EAGAIN && errno != EINPROGRESS) return Reach::kFailed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Reach::kStalled;
    if (errno == EINPROGRESS) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, static_cast<int>(left.count())) != 1) return Reach::kStalled;
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      return error == 0 ? Reach::kTold : Reach::kFailed;
    }
    // A full queue sends no event to wait for: look again shortly.
    ::poll(nullptr, 0, std::min(10, static_cast<int>(left.count())));
  }
}

Reach Tell(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) return Reach::kFailed;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Reach::kFailed;
  Reach reach = Connect(fd, address);
  if (reach == Reach::kTold && !PeerIsUs(fd)) reach = Reach::kFailed;
  // The request fits any socket buffer: a send that would wait means the
  // program reads nothing.
  if (reach == Reach::kTold && ::send(fd, kRequest, kRequestSize, MSG_NOSIGNAL | MSG_DONTWAIT) !=
                                   static_cast<ssize_t>(kRequestSize))
    reach = errno == EAGAIN || errno == EWOULDBLOCK ? Reach::kStalled : Reach::kFailed;
  ::close(fd);
  return reach;
}

}  // namespace

int SendPrompt() {
  int told = 0;
  int stalled = 0;
  for (const std::string& folder : SocketFolders()) {
    if (!OursAlone(folder, false)) continue;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;  // a program still starting
        const std::string path = folder + "/" + entry->d_name;
        switch (Tell(path)) {
          case Reach::kTold:
            ++told;
            break;
          case Reach::kGone:
            ::unlink(path.c_str());
            break;
          case Reach::kStalled:
            ++stalled;
            std::fprintf(stderr, "colorprobe: プロセス %s の colorprobe が応答しません。\n",
                         entry->d_name);
            break;
          case Reach::kFailed:
            break;
        }
      }
      ::closedir(dir);
    }
  }
  if (told == 0 && stalled == 0)
    std::fprintf(stderr, "colorprobe: 起動中の colorprobe が見つかりません。\n");
  return told > 0 ? 0 : 1;
}

}  // namespace plat::gtk
