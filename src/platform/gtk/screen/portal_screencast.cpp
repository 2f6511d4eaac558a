// Screen pixels through the desktop's ScreenCast portal, for Wayland desktops
// that offer no other way for a client to read the screen.
//
// The portal is asked, through libportal and without blocking the main
// loop, for every monitor with the cursor left out and for permission that
// lasts until the user revokes it. The portal answers with a restore token,
// kept under $XDG_STATE_HOME/colorprobe/, so later starts pass it and are
// not asked again. The frames come through PipeWire (pipewire_frames.cpp).
//
// Three steps stay on GDBus itself, where libportal 0.6 (Debian 12) would
// wait or has nothing: the session bus is connected asynchronously before
// xdp_portal_new() (which connects synchronously, and then finds the
// connection made); what the portal offers (version, source types, cursor
// modes) is asked for with a time limit, so a desktop without the portal is
// told as such; and the program registers its id with the portal.
// xdp_session_open_pipewire_remote() is a synchronous D-Bus call, so it
// runs on a worker thread.
//
// A stream that ends (the compositor restarted, monitors rearranged) is
// opened again once, silently, with the kept token, after a pause that grows
// while losses follow each other; the user hears of it only when that
// reopening fails, or when there is no token to reopen with.
//
// The streams follow the X server's monitors (RandR), which XWayland keeps
// in step with the compositor's outputs: a monitor that moves is read where
// it now is, and one that goes away only drops its stream, with no new
// session (a kept permission that names a missing monitor makes the portal
// ask again). A monitor that arrives is first looked for in a session
// reopened silently with the kept token (the permission may cover it: the
// whole workspace, or a monitor plugged back); if no stream shows it, the
// user is asked once, and told once which screen is not read if they
// decline.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libportal/portal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/backend.h"
#include "platform/gtk/screen/pipewire_frames.h"
#include "platform/gtk/screen/screen_sources.h"

namespace plat::gtk {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
// The first version that keeps a permission across sessions.
constexpr guint32 kPersistVersion = 4;
// How long the portal may take to say what it offers (a portal started on
// demand by D-Bus may take a few seconds); nothing waits for it meanwhile.
constexpr int kProbeTimeoutMs = 5000;
// The pause before reopening a lost stream: doubled while each reopened
// stream is lost within a minute, so a stream that keeps failing costs
// little, and never longer than five minutes.
constexpr guint kFirstReopenMs = 1000;
constexpr guint kLongestReopenMs = 5 * 60 * 1000;
constexpr gint64 kSteadyUs = 60 * G_USEC_PER_SEC;

constexpr char kRefused[] = "the user refused to share the screen";

void Log(const std::string& text) { plat::WriteLog("screen-cast portal: " + text); }

std::string TakeError(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The restore token's file. Only the owner may read it: whoever holds the
// token can read the screen without being asked.
std::string TokenPath() {
  // $XDG_STATE_HOME, or ~/.local/state where it is unset or not absolute.
  return std::string(g_get_user_state_dir()) + "/colorprobe/screencast-token";
}

std::string LoadToken() {
  const std::string path = TokenPath();
  gchar* contents = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, nullptr, nullptr)) return {};
  std::string token = g_strstrip(contents);
  g_free(contents);
  // The token is the portal's own opaque string: any one line of text is
  // passed back as it was given. Should the portal turn it down, the screen
  // is asked for without it.
  const bool oneLine = std::none_of(token.begin(), token.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (token.empty() || !oneLine || !g_utf8_validate(token.c_str(), -1, nullptr)) {
    Log("ignoring " + path + ": it holds no restore token");
    return {};
  }
  return token;
}

void SaveToken(const std::string& token) {
  const std::string path = TokenPath();
  gchar* folder = g_path_get_dirname(path.c_str());
  const bool made = g_mkdir_with_parents(folder, 0700) == 0;
  g_free(folder);
  GError* error = nullptr;
  // Written beside and renamed over, so a crash leaves the old token or the new.
  const std::string text = token + "\n";
  if (!made ||
      !g_file_set_contents_full(path.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    Log("cannot keep the restore token in " + path + ": " +
        (made ? TakeError(error) : "cannot make its folder"));
    return;
  }
  Log("restore token kept in " + path);
}

// How one session's loss reaches the source, from PipeWire's thread through
// the main loop, after the source itself or that session may be gone.
class PortalSource;
struct LostNotice {
  PortalSource* Source = nullptr;  // null once the source or its session is gone
};

using NotShared = std::function<void(const std::vector<RootMonitor>&)>;

class PortalSource final : public PixelSource {
 public:
  PortalSource(std::function<void(const PortalStop&)> stopped, NotShared notShared);
  ~PortalSource() override;
  PortalSource(const PortalSource&) = delete;
  PortalSource& operator=(const PortalSource&) = delete;

  const char* Name() const override { return "the desktop's ScreenCast portal"; }
  bool Capture(int x, int y, int width, int height, ColorValue* pixels) override {
    return frames_ && frames_->Read(x, y, width, height, pixels);
  }

  void Begin();
  void Lose(const std::string& reason);
  // One stream ended (node), or the whole connection (0).
  void StreamEnded(std::uint32_t node, const std::string& reason);
  // The streams' places are given only when a session starts: a new layout
  // needs a new session, asked for silently with the kept token.
  void LayoutChanged() override;
  // Reopens the lost session after the pause; false when it may not.
  bool ScheduleReopen();
  void StartReopenTimer();
  // Ends the session under way, and makes whatever it still has under way
  // (calls, PipeWire's notices) no one's business.
  void EndSession();

 private:
  static void OnSessionClosed(XdpSession*, gpointer self);
  static void OnCreated(GObject* portal, GAsyncResult* result, gpointer self);
  static void OnStarted(GObject* session, GAsyncResult* result, gpointer self);
  static void OnRemoteOpened(GObject* session, GAsyncResult* result, gpointer self);
  static void OnOffered(GObject* bus, GAsyncResult* result, gpointer self);
  static void OnBus(GObject*, GAsyncResult* result, gpointer self);
  // A step the portal answered with `error`: the user's refusal, or a failure.
  void Refused(const char* step, GError* error);
  void CreateSession(bool withKeptToken);
  void Started();
  void RemoteOpened(int fd);
  // Brings the streams in line with the X server's monitors `now`.
  void Follow(const std::vector<RootMonitor>& now);
  void AskForArrived(const std::vector<RootMonitor>& arrived);
  void ReopenSilently();
  bool TokenIntact(const std::vector<RootMonitor>& now) const;

  GDBusConnection* bus_ = nullptr;  // the session bus, once connected
  XdpPortal* portal_ = nullptr;     // once the bus is
  GCancellable* cancel_ = g_cancellable_new();
  std::shared_ptr<LostNotice> notice_ = std::make_shared<LostNotice>();
  std::function<void(const PortalStop&)> stopped_;
  NotShared notShared_;
  bool told_ = false;       // the user heard that the screen is lost
  bool reopening_ = false;  // the session under way reopens a lost one
  guint reopenTimer_ = 0;
  guint reopenMs_ = kFirstReopenMs;
  gint64 reopenedAt_ = 0;                  // when a reopened stream last came, in monotonic µs
  guint32 version_ = 0, cursorModes_ = 0;  // what the portal offers; 0 until asked
  XdpSession* session_ = nullptr;
  bool tokenSent_ = false;  // the session under way was asked for with the kept token
  bool started_ = false;    // the portal started the session under way
  std::vector<StreamPlace> streams_;
  std::unique_ptr<PipeWireFrames> frames_;
  // The X server's monitors that the user has had the chance to share:
  // those there when the streams were last placed. Empty where the X
  // server cannot say; then the streams are only reopened.
  std::vector<RootMonitor> known_;
  // The names of the monitors each stream shows, beside streams_.
  std::vector<std::vector<std::string>> shows_;
  // The monitors the kept token's session showed: reopening with it stays
  // silent only while every one of them is there.
  std::vector<std::string> tokenShows_;
  // Monitors that arrived, to ask for if the reopened session shows none.
  std::vector<RootMonitor> arrived_;
  // The session under way asks the user, without the token, for these.
  std::vector<RootMonitor> asking_;
  // The session's streams are placed on the X server's monitors (even if
  // every shared one has gone since); false while a session is being asked for.
  bool placed_ = false;
  // Streams that ended, judged after a pause: dropped if their monitor
  // went away, the session reopened otherwise.
  guint settleTimer_ = 0;
  std::vector<std::pair<std::uint32_t, std::string>> ended_;
};

PortalSource::PortalSource(std::function<void(const PortalStop&)> stopped, NotShared notShared)
    : stopped_(std::move(stopped)), notShared_(std::move(notShared)) {
  notice_->Source = this;
}

PortalSource::~PortalSource() {
  notice_->Source = nullptr;
  if (reopenTimer_) g_source_remove(reopenTimer_);
  if (settleTimer_) g_source_remove(settleTimer_);
  g_cancellable_cancel(cancel_);
  frames_.reset();
  if (session_) {
    g_signal_handlers_disconnect_by_data(session_, this);
    xdp_session_close(session_);
    g_object_unref(session_);
    // The close reaches the portal before the program ends.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  g_object_unref(cancel_);
  if (portal_) g_object_unref(portal_);
  if (bus_) g_object_unref(bus_);
}

void PortalSource::OnSessionClosed(XdpSession*, gpointer self) {
  auto* source = static_cast<PortalSource*>(self);
  // A session that ends before it started (libportal says so when the
  // user refuses) is told by the start's own answer.
  if (source->started_) source->Lose("the portal closed the session");
}

void PortalSource::Lose(const std::string& reason) {
  if (reopenTimer_ || told_) return;  // this loss is already being handled
  Log(reason);
  frames_.reset();
  if (reason != kRefused && ScheduleReopen()) return;
  told_ = true;
  if (stopped_) stopped_({reason, false});
}

void PortalSource::LayoutChanged() {
  // Not yet started, being asked for or reopened, or given up: nothing to
  // follow.
  if (!placed_ || reopenTimer_ || told_) return;
  const std::vector<RootMonitor> now = RootMonitors();
  if (!now.empty() && !known_.empty()) {
    Follow(now);
    return;
  }
  // The X server cannot say which monitor is which: ask the portal again.
  if (!frames_) return;
  if (LoadToken().empty()) {
    Log("the monitors changed; without a kept token the streams keep their old places");
    return;
  }
  Log("the monitors changed");
  EndSession();
  reopenMs_ = kFirstReopenMs;
  reopenedAt_ = 0;
  StartReopenTimer();
}

bool PortalSource::TokenIntact(const std::vector<RootMonitor>& now) const {
  return std::all_of(tokenShows_.begin(), tokenShows_.end(), [&](const std::string& name) {
    return std::any_of(now.begin(), now.end(),
                       [&](const RootMonitor& m) { return m.Name == name; });
  });
}

void PortalSource::ReopenSilently() {
  EndSession();
  reopenMs_ = kFirstReopenMs;
  reopenedAt_ = 0;
  StartReopenTimer();
}

void PortalSource::AskForArrived(const std::vector<RootMonitor>& arrived) {
  std::string names;
  for (const RootMonitor& m : arrived) names += (names.empty() ? "" : ", ") + m.Name;
  Log("no stream shows " + names + ", which arrived; asking the user once");
  EndSession();
  asking_ = arrived;
  reopening_ = false;
  Begin();
}

void PortalSource::Follow(const std::vector<RootMonitor>& now) {
  const auto findIn = [](const std::vector<RootMonitor>& monitors,
                         const std::string& name) -> const RootMonitor* {
    for (const RootMonitor& m : monitors)
      if (m.Name == name) return &m;
    return nullptr;
  };
  std::vector<RootMonitor> arrived;
  for (const RootMonitor& m : now)
    if (!findIn(known_, m.Name)) arrived.push_back(m);
  bool reopen = false;
  std::vector<StreamPlace> kept;
  std::vector<std::vector<std::string>> keptShows;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    const std::vector<std::string>& names = shows_[i];
    const bool anyThere = std::any_of(names.begin(), names.end(),
                                      [&](const std::string& n) { return findIn(now, n); });
    if (!names.empty() && !anyThere) {
      Log("the monitor of the stream of node " + std::to_string(streams_[i].Node) +
          " went away; its stream is dropped, the others are read on");
      continue;
    }
    StreamPlace place = streams_[i];
    if (names.size() == 1) {
      const RootMonitor* was = findIn(known_, names[0]);
      const RootMonitor* is = findIn(now, names[0]);
      if (was && is && was->Box.Width == is->Box.Width && was->Box.Height == is->Box.Height) {
        if (!(was->Box == is->Box))
          Log("the monitor " + is->Name + " of the stream of node " + std::to_string(place.Node) +
              " moved to " + std::to_string(is->Box.X) + ", " + std::to_string(is->Box.Y));
        place.Root = is->Box;
      } else {
        reopen = true;  // resized: its scale on the root is the portal's to say
      }
    } else {
      // Unknown, or several monitors in one stream: its box is the portal's.
      for (const std::string& n : names) {
        const RootMonitor* was = findIn(known_, n);
        const RootMonitor* is = findIn(now, n);
        reopen = reopen || !was || !is || !(was->Box == is->Box);
      }
      reopen = reopen || names.empty() || !arrived.empty();
    }
    kept.push_back(place);
    keptShows.push_back(names);
  }
  const bool silent = TokenIntact(now) && !LoadToken().empty();
  if (!arrived.empty()) {
    if (silent) {
      // The kept permission may show them (the whole workspace, or a
      // monitor plugged back): it is asked first, silently.
      Log("the monitors changed and some arrived; opening the stream again with the kept token");
      arrived_ = arrived;
      ReopenSilently();
    } else {
      AskForArrived(arrived);
    }
    return;
  }
  if (reopen && silent) {
    Log("the monitors changed; opening the stream again with the kept token");
    ReopenSilently();
    return;
  }
  streams_ = std::move(kept);
  shows_ = std::move(keptShows);
  known_ = now;
  if (streams_.empty()) {
    frames_.reset();
    Log("every shared monitor went away; nothing is read until one comes back");
    return;
  }
  frames_->Place(streams_);
}

void PortalSource::StreamEnded(std::uint32_t node, const std::string& reason) {
  const auto stream = std::find_if(streams_.begin(), streams_.end(),
                                   [&](const StreamPlace& p) { return p.Node == node; });
  if (node == 0 || known_.empty()) {
    Lose(reason);
    return;
  }
  if (stream == streams_.end()) return;  // dropped already
  // Its monitor may have gone: the X server says so soon after.
  ended_.emplace_back(node, reason);
  if (settleTimer_) return;
  settleTimer_ = g_timeout_add(
      kFirstReopenMs,
      [](gpointer self) -> gboolean {
        auto* source = static_cast<PortalSource*>(self);
        source->settleTimer_ = 0;
        const auto ended = std::move(source->ended_);
        source->ended_.clear();
        const std::vector<RootMonitor> now = RootMonitors();
        for (const auto& [endedNode, why] : ended) {
          for (std::size_t i = 0; i < source->streams_.size(); ++i) {
            if (source->streams_[i].Node != endedNode) continue;
            const auto& names = source->shows_[i];
            const bool there =
                names.empty() || std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                  return std::any_of(now.begin(), now.end(),
                                     [&](const RootMonitor& m) { return m.Name == n; });
                });
            if (there) {
              source->Lose(why);
              return G_SOURCE_REMOVE;
            }
          }
        }
        if (source->frames_) source->Follow(now);
        return G_SOURCE_REMOVE;
      },
      this);
}

void PortalSource::EndSession() {
  if (settleTimer_) g_source_remove(settleTimer_);
  settleTimer_ = 0;
  ended_.clear();
  shows_.clear();
  placed_ = false;
  frames_.reset();
  // Whatever is still under way belongs to the ended session.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  cancel_ = g_cancellable_new();
  notice_->Source = nullptr;
  notice_ = std::make_shared<LostNotice>();
  notice_->Source = this;
  streams_.clear();
  if (session_) {
    g_signal_handlers_disconnect_by_data(session_, this);
    xdp_session_close(session_);
    g_object_unref(session_);
    session_ = nullptr;
  }
}

bool PortalSource::ScheduleReopen() {
  // A reopening that failed, or nothing to reopen with silently.
  if (reopening_ || LoadToken().empty()) return false;
  EndSession();
  // Lost again soon after the last reopening: wait longer this time.
  if (reopenedAt_ && g_get_monotonic_time() - reopenedAt_ < kSteadyUs)
    reopenMs_ = std::min(reopenMs_ * 2, kLongestReopenMs);
  else
    reopenMs_ = kFirstReopenMs;
  Log("opening the stream again in " + std::to_string(reopenMs_) + " ms, with the kept token");
  StartReopenTimer();
  return true;
}

void PortalSource::StartReopenTimer() {
  reopening_ = true;
  reopenTimer_ = g_timeout_add(
      reopenMs_,
      [](gpointer self) -> gboolean {
        auto* source = static_cast<PortalSource*>(self);
        source->reopenTimer_ = 0;
        source->Begin();
        return G_SOURCE_REMOVE;
      },
      this);
}

// libportal says the user's refusal (the portal's response 1) as
// G_IO_ERROR_CANCELLED; anything else is a failure.
void PortalSource::Refused(const char* step, GError* error) {
  const bool refused = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const std::string detail = TakeError(error);
  if (refused && !asking_.empty()) {
    // Declined for the monitors that arrived: the others are read on with
    // the kept permission, and the user hears once which are not read.
    const std::vector<RootMonitor> declined = std::move(asking_);
    asking_.clear();
    Log("the user did not share the monitor(s) that arrived");
    if (LoadToken().empty())
      Lose(kRefused);
    else
      ReopenSilently();
    if (notShared_) notShared_(declined);
    return;
  }
  if (refused)
    Lose(kRefused);
  else
    Lose(std::string("the portal's ") + step + " failed: " + detail);
}

// The session bus is connected first, then the portal asked what it offers:
// the answers come to OnBus and OnOffered.
void PortalSource::Begin() {
  if (!bus_) {
    g_bus_get(G_BUS_TYPE_SESSION, cancel_, OnBus, this);
    return;
  }
  if (version_ == 0) {
    g_dbus_connection_call(bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", kScreenCast), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, cancel_, OnOffered, this);
    return;
  }
  // The bus is connected by now: this does not wait.
  if (!portal_) portal_ = xdp_portal_new();
  // Asking for monitors that arrived is the one question: without the token.
  CreateSession(asking_.empty());
}

void PortalSource::OnBus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the source is gone
  }
  auto* source = static_cast<PortalSource*>(self);
  if (!bus) {
    const std::string missing = "no D-Bus session bus: " + TakeError(error);
    Log(missing);
    source->told_ = true;
    if (source->stopped_) source->stopped_({missing, true});
    return;
  }
  source->bus_ = bus;
  // Newer portals learn a program's id this way when it runs outside a
  // sandbox; it must come before any other portal call. Older ones have no
  // such method, and nothing waits for the answer.
  g_dbus_connection_call(bus, kPortal, kPortalPath, "org.freedesktop.host.portal.Registry",
                         "Register",
                         g_variant_new("(s@a{sv})", kApplicationId,
                                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  source->Begin();
}

void PortalSource::OnOffered(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the source is gone
  }
  auto* source = static_cast<PortalSource*>(self);
  guint32 version = 0, sourceTypes = 0, cursorModes = 0;
  std::string missing;
  if (reply) {
    GVariant* properties = g_variant_get_child_value(reply, 0);
    g_variant_lookup(properties, "version", "u", &version);
    g_variant_lookup(properties, "AvailableSourceTypes", "u", &sourceTypes);
    g_variant_lookup(properties, "AvailableCursorModes", "u", &cursorModes);
    g_variant_unref(properties);
    g_variant_unref(reply);
    if (version == 0)
      missing = "the desktop offers no ScreenCast portal";
    else if (!(sourceTypes & XDP_OUTPUT_MONITOR))
      missing = "the ScreenCast portal offers no monitors";
  } else {
    missing = "the desktop offers no ScreenCast portal: " + TakeError(error);
  }
  if (!missing.empty()) {
    Log(missing);
    source->told_ = true;
    if (source->stopped_) source->stopped_({missing, true});
    return;
  }
  Log("version " + std::to_string(version) + ", source types " + std::to_string(sourceTypes) +
      ", cursor modes " + std::to_string(cursorModes));
  source->version_ = version;
  source->cursorModes_ = cursorModes;
  source->Begin();
}

void PortalSource::CreateSession(bool withKeptToken) {
  std::string restore;
  if (version_ >= kPersistVersion && withKeptToken) restore = LoadToken();
  tokenSent_ = !restore.empty();
  started_ = false;
  // The cursor left out where the portal can; otherwise as it offers.
  XdpCursorMode cursor = XDP_CURSOR_MODE_HIDDEN;
  if (!(cursorModes_ & XDP_CURSOR_MODE_HIDDEN) && (cursorModes_ & XDP_CURSOR_MODE_METADATA))
    cursor = XDP_CURSOR_MODE_METADATA;
  else if (!(cursorModes_ & XDP_CURSOR_MODE_HIDDEN) && (cursorModes_ & XDP_CURSOR_MODE_EMBEDDED))
    cursor = XDP_CURSOR_MODE_EMBEDDED;
  Log(restore.empty() ? "asking for the screen" : "asking for the screen with a restore token");
  xdp_portal_create_screencast_session(portal_, XDP_OUTPUT_MONITOR, XDP_SCREENCAST_FLAG_MULTIPLE,
                                       cursor, XDP_PERSIST_MODE_PERSISTENT,
                                       restore.empty() ? nullptr : restore.c_str(), cancel_,
                                       OnCreated, this);
}

// Whether a call's end came from our own cancelling: the source, or the
// session the call belonged to, is gone.
bool OursCancelled(GAsyncResult* result) {
  GCancellable* cancellable = g_task_get_cancellable(G_TASK(result));
  return cancellable && g_cancellable_is_cancelled(cancellable);
}

void PortalSource::OnCreated(GObject* portal, GAsyncResult* result, gpointer self) {
  if (OursCancelled(result)) return;
  GError* error = nullptr;
  XdpSession* session =
      xdp_portal_create_screencast_session_finish(XDP_PORTAL(portal), result, &error);
  auto* source = static_cast<PortalSource*>(self);
  if (!session) {
    if (source->tokenSent_ && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      // A token this portal does not take: ask as on a first start, once.
      Log("the portal turned the kept restore token down (" + TakeError(error) +
          "); asking for the screen without it");
      source->CreateSession(false);
      return;
    }
    source->Refused("CreateSession", error);
    return;
  }
  source->session_ = session;
  g_signal_connect(session, "closed", G_CALLBACK(OnSessionClosed), source);
  xdp_session_start(session, nullptr, source->cancel_, OnStarted, source);
}

void PortalSource::OnStarted(GObject* session, GAsyncResult* result, gpointer self) {
  if (OursCancelled(result)) return;
  GError* error = nullptr;
  auto* source = static_cast<PortalSource*>(self);
  if (!xdp_session_start_finish(XDP_SESSION(session), result, &error)) {
    source->Refused("Start", error);
    return;
  }
  source->Started();
}

void PortalSource::Started() {
  started_ = true;
  if (gchar* token = xdp_session_get_restore_token(session_)) {
    SaveToken(token);
    g_free(token);
  } else if (g_unlink(TokenPath().c_str()) == 0) {
    // Not kept this time (the user chose so): the old token is spent.
    Log("the permission was not kept; restore token removed");
  }

  if (GVariant* streams = xdp_session_get_streams(session_)) {
    GVariantIter iter;
    g_variant_iter_init(&iter, streams);
    guint32 node = 0;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
      StreamPlace place;
      place.Node = node;
      place.Placed = g_variant_lookup(properties, "position", "(ii)", &place.X, &place.Y);
      place.Sized = g_variant_lookup(properties, "size", "(ii)", &place.Width, &place.Height) &&
                    place.Width > 0 && place.Height > 0;
      g_variant_unref(properties);
      Log("stream of node " + std::to_string(node) + " at " +
          (place.Placed ? std::to_string(place.X) + ", " + std::to_string(place.Y) : "no place") +
          ", " +
          (place.Sized ? std::to_string(place.Width) + " x " + std::to_string(place.Height)
                       : "no size"));
      streams_.push_back(place);
    }
  }
  if (streams_.empty()) {
    Lose("the portal gave no stream");
    return;
  }
  // libportal asks for the PipeWire connection with a synchronous D-Bus
  // call: it waits on a worker thread, and the answer comes back here
  // through the main loop. The task holds the session.
  GTask* task = g_task_new(session_, cancel_, OnRemoteOpened, this);
  g_task_set_check_cancellable(task, FALSE);  // the descriptor is always ours to close
  g_task_run_in_thread(task, [](GTask* running, gpointer session, gpointer, GCancellable*) {
    g_task_return_int(running, xdp_session_open_pipewire_remote(XDP_SESSION(session)));
  });
  g_object_unref(task);
}

void PortalSource::OnRemoteOpened(GObject*, GAsyncResult* result, gpointer self) {
  const int fd = static_cast<int>(g_task_propagate_int(G_TASK(result), nullptr));
  if (OursCancelled(result)) {
    if (fd >= 0) close(fd);
    return;  // the source, or this session, is gone
  }
  auto* source = static_cast<PortalSource*>(self);
  if (fd < 0) {
    source->Lose("no PipeWire connection from the portal");
    return;
  }
  source->RemoteOpened(fd);
}

// Called on PipeWire's thread: the notice goes through the main loop.
void PostLost(const std::shared_ptr<LostNotice>& notice, std::uint32_t node,
              const std::string& detail) {
  struct Posted {
    std::shared_ptr<LostNotice> Notice;
    std::uint32_t Node;
    std::string Detail;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto* posted = static_cast<Posted*>(data);
        if (posted->Notice->Source)
          posted->Notice->Source->StreamEnded(posted->Node, posted->Detail);
        return G_SOURCE_REMOVE;
      },
      new Posted{notice, node, detail}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

void PortalSource::RemoteOpened(int fd) {
  // The streams' places are logical; the X root may hold the monitors in
  // device pixels instead.
  const std::vector<RootMonitor> now = RootMonitors();
  shows_.assign(streams_.size(), {});
  if (std::all_of(streams_.begin(), streams_.end(),
                  [](const StreamPlace& p) { return p.Placed && p.Sized; })) {
    std::vector<LogicalBox> logical;
    for (const StreamPlace& p : streams_) logical.push_back({p.X, p.Y, p.Width, p.Height});
    std::vector<LogicalBox> rootBoxes;
    for (const RootMonitor& m : now) rootBoxes.push_back(m.Box);
    const std::vector<OutputBoxes> boxes = PairOutputs(logical, rootBoxes);
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      // The monitors inside the stream's box on the root are the ones it shows.
      const LogicalBox& shown = boxes[i].Root;
      for (const RootMonitor& m : now)
        if (m.Box.X >= shown.X && m.Box.Y >= shown.Y &&
            m.Box.X + m.Box.Width <= shown.X + shown.Width &&
            m.Box.Y + m.Box.Height <= shown.Y + shown.Height)
          shows_[i].push_back(m.Name);
      if (boxes[i].Root == boxes[i].Logical) continue;
      streams_[i].Root = boxes[i].Root;
      const LogicalBox& r = boxes[i].Root;
      Log("the X root holds the stream of node " + std::to_string(streams_[i].Node) + " at " +
          std::to_string(r.X) + ", " + std::to_string(r.Y) + ", " + std::to_string(r.Width) +
          " x " + std::to_string(r.Height) + " (XWayland in device pixels)");
    }
  }
  std::string why;
  const std::shared_ptr<LostNotice> notice = notice_;
  frames_ = PipeWireFrames::Open(
      fd, streams_,
      [notice](std::uint32_t node, const std::string& detail) { PostLost(notice, node, detail); },
      &why);
  if (!frames_) {
    Lose(why);
    return;
  }
  known_ = now;
  placed_ = true;
  tokenShows_.clear();
  for (const auto& names : shows_)
    tokenShows_.insert(tokenShows_.end(), names.begin(), names.end());
  const std::vector<RootMonitor> arrived = std::move(arrived_);
  arrived_.clear();
  asking_.clear();
  std::vector<RootMonitor> unseen;
  for (const RootMonitor& m : arrived)
    if (std::find(tokenShows_.begin(), tokenShows_.end(), m.Name) == tokenShows_.end())
      unseen.push_back(m);
  if (!unseen.empty()) {
    // The kept permission does not show them: the one question.
    reopening_ = false;
    AskForArrived(unseen);
    return;
  }
  Log("receiving " + std::to_string(streams_.size()) + " stream(s) through PipeWire");
  if (reopening_) reopenedAt_ = g_get_monotonic_time();
  reopening_ = false;
}

}  // namespace

std::string ScreenCastTokenPath() { return TokenPath(); }

std::unique_ptr<PixelSource> OpenPortalSource(std::function<void(const PortalStop&)> stopped,
                                              NotShared notShared) {
  auto source = std::make_unique<PortalSource>(std::move(stopped), std::move(notShared));
  source->Begin();
  return source;
}

}  // namespace plat::gtk
