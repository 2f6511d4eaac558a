// Asking sway about our window, for what an X window manager would tell
// through window properties. Sway frames X windows with a title bar and a
// border drawn outside the X window but sets no _NET_FRAME_EXTENTS, so the
// frame is read from its layout tree; and it gives floating windows a
// minimum size of 75 x 50 unless told otherwise, which would show the
// compact view's hidden labels.
//
// The IPC socket is the one sway names in SWAYSOCK for the programs it
// starts. Each request is one short blocking exchange on a fresh connection,
// bounded by a timeout, made only when the window moved or at start.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_internal.h"

namespace plat::gtk {

namespace {

constexpr std::uint32_t kRunCommand = 0, kGetTree = 4;

// A JSON value: enough of JSON for sway's replies.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  const Json* Get(const char* name) const {
    const auto it = members.find(name);
    return it == members.end() ? nullptr : &it->second;
  }
  int Int(const char* name) const {
    const Json* v = Get(name);
    return v && v->kind == kNumber ? static_cast<int>(v->number) : 0;
  }
};

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}

  std::optional<Json> Parse() {
    Json value;
    if (!Value(value, 0)) return std::nullopt;
    return value;
  }

 private:
  void Space() {
    while (at_ < s_.size() && std::strchr(" \t\r\n", s_[at_])) ++at_;
  }

  bool Literal(const char* word) {
    const std::size_t n = std::strlen(word);
    if (s_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }

  bool Str(std::string& out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    for (++at_; at_ < s_.size(); ++at_) {
      const char c = s_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (++at_ >= s_.size()) return false;
        const char e = s_[at_];
        if (e == 'u') {
          at_ += 4;  // names are not needed exactly; the escape is skipped
          out += '?';
        } else {
          out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
      } else {
        out += c;
      }
    }
    return false;
  }

  bool Value(Json& v, int depth) {
    if (depth > 200) return false;
    Space();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') {
      v.kind = Json::kObject;
      ++at_;
      Space();
      if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
      for (;;) {
        Space();
        std::string name;
        if (!Str(name)) return false;
        Space();
        if (at_ >= s_.size() || s_[at_++] != ':') return false;
        Json member;
        if (!Value(member, depth + 1)) return false;
        v.members[name] = std::move(member);
        Space();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == ',') {
          ++at_;
          continue;
        }
        return s_[at_++] == '}';
      }
    }
    if (c == '[') {
      v.kind = Json::kArray;
      ++at_;
      Space();
      if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
      for (;;) {
        Json item;
        if (!Value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
        Space();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == ',') {
          ++at_;
          continue;
        }
        return s_[at_++] == ']';
      }
    }
    if (c == '"') {
      v.kind = Json::kString;
      return Str(v.text);
    }
    if (Literal("true")) return v.kind = Json::kBool, v.number = 1, true;
    if (Literal("false")) return v.kind = Json::kBool, true;
    if (Literal("null")) return true;
    char* end = nullptr;
    v.number = std::strtod(s_.c_str() + at_, &end);
    if (end == s_.c_str() + at_) return false;
    v.kind = Json::kNumber;
    at_ = static_cast<std::size_t>(end - s_.c_str());
    return true;
  }

  const std::string& s_;
  std::size_t at_ = 0;
};

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One request and its reply's payload; nothing when sway is not there.
std::optional<std::string> Request(std::uint32_t type, const std::string& payload) {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  std::optional<std::string> reply;
  // "i3-ipc", then the payload's length and the type, in this machine's order.
  char header[14] = {'i', '3', '-', 'i', 'p', 'c'};
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::memcpy(header + 6, &length, 4);
  std::memcpy(header + 10, &type, 4);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      SendAll(fd, header, sizeof header) && SendAll(fd, payload.data(), payload.size()) &&
      ReceiveAll(fd, header, sizeof header) && std::memcmp(header, "i3-ipc", 6) == 0) {
    std::uint32_t size = 0;
    std::memcpy(&size, header + 6, 4);
    std::string body(size, '\0');
    if (size < (64u << 20) && ReceiveAll(fd, body.data(), size)) reply = std::move(body);
  }
  ::close(fd);
  return reply;
}

const Json* FindWindow(const Json& node, unsigned long window) {
  if (const Json* id = node.Get("window");
      id && id->kind == Json::kNumber && static_cast<unsigned long>(id->number) == window)
    return &node;
  for (const char* list : {"nodes", "floating_nodes"})
    if (const Json* children = node.Get(list))
      for (const Json& child : children->items)
        if (const Json* found = FindWindow(child, window)) return found;
  return nullptr;
}

}  // namespace

bool SwayRunning() {
  const char* path = std::getenv("SWAYSOCK");
  return path && *path;
}

std::optional<FrameSides> SwayFrameOf(unsigned long window) {
  const std::optional<std::string> reply = Request(kGetTree, "");
  if (!reply) return std::nullopt;
  const std::optional<Json> tree = JsonParser(*reply).Parse();
  if (!tree) return std::nullopt;
  const Json* node = FindWindow(*tree, window);
  if (!node) return std::nullopt;
  const Json *rect = node->Get("rect"), *inner = node->Get("window_rect"),
             *title = node->Get("deco_rect");
  if (!rect || !inner || !title) return std::nullopt;
  // `rect` is the frame without its title bar, `window_rect` the X window
  // inside it, `deco_rect` the title bar above it.
  FrameSides sides;
  sides.Left = inner->Int("x");
  sides.Right = rect->Int("width") - inner->Int("x") - inner->Int("width");
  sides.Top = inner->Int("y") + title->Int("height");
  sides.Bottom = rect->Int("height") - inner->Int("y") - inner->Int("height");
  if (sides.Left < 0 || sides.Right < 0 || sides.Top < 0 || sides.Bottom < 0) return std::nullopt;
  return sides;
}

bool SwayAllowSmallFloatingWindows() {
  const std::optional<std::string> reply = Request(kRunCommand, "floating_minimum_size -1 x -1");
  return reply && reply->find("\"success\": true") != std::string::npos;
}

}  // namespace plat::gtk
