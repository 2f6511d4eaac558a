// Screen pixels through the desktop's ScreenCast portal, for Wayland desktops
// that offer no other way for a client to read the screen.
//
// The portal is asked, through libportal and without blocking the main
// loop, for every monitor with the cursor left out and for permission that
// lasts until the user revokes it. The portal answers with a restore token,
// kept under $XDG_STATE_HOME/colorprobe/, so later starts pass it and are
// not asked again. The frames come through PipeWire (pipewire_frames.cpp).
//
// Some steps stay on GDBus itself, where libportal 0.6 (Debian 12) would
// wait or has nothing: the session bus is connected asynchronously before
// xdp_portal_new() (which connects synchronously, and then finds the
// connection made); the portal's bus name is watched, so a portal that
// dies in the middle of a request (libportal would wait for its answer for
// ever) is seen, the request given up, and a new one registered with and
// asked again; what the portal offers (version, source types, cursor
// modes) is asked for with a time limit, and asked again later when it
// does not answer in time; and the program registers its id with each
// portal process it talks to.
// xdp_session_open_pipewire_remote() is a synchronous D-Bus call, so it
// runs on a worker thread.
//
// One record says which of the X server's monitors (RandR, which XWayland
// keeps in step with the compositor's outputs) the user was asked about or
// a session shows. Every layout seen is compared with it, whatever is under
// way: monitors no longer there are crossed off, and those it does not hold
// are new. A new one is first looked for in a session reopened silently
// with the kept token (the permission may cover it: the whole workspace, or
// a monitor plugged back); if no stream shows it, the user is asked once,
// and told once which screen is not read if they decline. Each such session
// is opened beside the one being read, which ends only once the new one has
// started: asking never stops what is read. A monitor that moves is read
// where it now is, and one that goes away only drops its stream.
//
// A stream that ends (the compositor restarted) is opened again once,
// silently, with the kept token, after a pause that grows while losses
// follow each other; the user hears of it only when that reopening fails,
// or when there is no token to reopen with.
#include "platform/gtk/screen/portal_screencast.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libportal/portal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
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
// One slower than that (a loaded machine at login) is asked again after a
// pause that grows up to a minute.
constexpr int kProbeTimeoutMs = 5000;
constexpr guint kFirstProbeRetryMs = 2000;
constexpr guint kLongestProbeRetryMs = 60 * 1000;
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

using NotShared = std::function<void(const std::vector<RootMonitor>&)>;
using Names = std::vector<std::string>;

bool Holds(const Names& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const RootMonitor* Find(const std::vector<RootMonitor>& monitors, const std::string& name) {
  for (const RootMonitor& m : monitors)
    if (m.Name == name) return &m;
  return nullptr;
}

std::string Joined(const std::vector<RootMonitor>& monitors) {
  std::string names;
  for (const RootMonitor& m : monitors) names += (names.empty() ? "" : ", ") + m.Name;
  return names;
}

// Whether `box` on the root holds a stream of logical `size` at some scale:
// the pairing of the one with the other takes it.
bool HoldsAtSomeScale(const LogicalBox& box, int width, int height) {
  const LogicalBox size{box.X, box.Y, width, height};
  return PairOutputs({size}, {box}).front().Root == box;
}

// Streams without a position, paired with the root boxes by size: the box
// of their logical size where the root is the layout, of their buffer's
// size where XWayland runs in device pixels, or the whole root for a stream
// of every monitor. Only a pairing no other stream or box could take is
// made; the others stay unpaired and are read nowhere.
std::vector<std::optional<LogicalBox>> PairBySize(const std::vector<StreamPlace>& streams,
                                                  const std::vector<LogicalBox>& boxes) {
  std::vector<LogicalBox> candidates = boxes;
  if (boxes.size() > 1) {
    int x0 = boxes.front().X, y0 = boxes.front().Y, x1 = x0, y1 = y0;
    for (const LogicalBox& b : boxes) {
      x0 = std::min(x0, b.X);
      y0 = std::min(y0, b.Y);
      x1 = std::max(x1, b.X + b.Width);
      y1 = std::max(y1, b.Y + b.Height);
    }
    candidates.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  std::vector<std::vector<std::size_t>> fits(streams.size());
  for (std::size_t s = 0; s < streams.size(); ++s)
    for (std::size_t b = 0; b < candidates.size(); ++b)
      if (streams[s].Sized && HoldsAtSomeScale(candidates[b], streams[s].Width, streams[s].Height))
        fits[s].push_back(b);
  // A stream with no size: only where it is the one stream and there is
  // one monitor.
  if (streams.size() == 1 && boxes.size() == 1 && !streams[0].Sized) fits[0] = {0};
  std::vector<std::optional<LogicalBox>> paired(streams.size());
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t s = 0; s < streams.size(); ++s) {
      if (paired[s] || fits[s].size() != 1) continue;
      const std::size_t box = fits[s].front();
      // Another stream that can only be there too: neither is sure.
      const bool shared = std::any_of(fits.begin(), fits.end(), [&](const auto& other) {
        return &other != &fits[s] && other.size() == 1 && other.front() == box;
      });
      if (shared) continue;
      paired[s] = candidates[box];
      for (auto& other : fits)
        if (&other != &fits[s]) std::erase(other, box);
      progress = true;
    }
  }
  return paired;
}

class PortalSource;

// What a session was opened for.
enum class Purpose {
  First,   // the program's first: with the kept token, or the portal's dialog
  Reopen,  // silently with the kept token: a lost stream, or monitors that arrived
  Ask,     // the user's one question for monitors that arrived: without the token
};

// One stream of a session: its place, and the monitors inside its box on
// the root when it was placed, with their boxes then.
struct SessionStream {
  StreamPlace Place;
  std::vector<RootMonitor> Shows;
};

struct Session;

// How one session's loss reaches the source, from PipeWire's thread through
// the main loop, after that session may be gone.
struct LostNotice {
  Session* Of = nullptr;  // null once the session is gone
};

// The sessions alive, for PortalSessionRecords().
std::size_t liveSessions = 0;

// One session with the portal, from the create to its last frame. Ended
// (destroyed) whatever it is doing: the portal's session is closed with it,
// and what it still has under way (a start, PipeWire's notices) is no
// one's business. A create under way cannot be called back, so a session
// abandoned then waits for it, ownerless, and closes what it brings; one
// whose portal left the bus gets no answer, and is ended at once.
struct Session {
  Session(PortalSource* source, Purpose purpose, Names covers)
      : Source(source), For(purpose), Covers(std::move(covers)) {
    Notice->Of = this;
    ++liveSessions;
  }
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::vector<StreamPlace> Places() const {
    std::vector<StreamPlace> places;
    for (const SessionStream& s : Streams) places.push_back(s.Place);
    return places;
  }
  Names Shown() const {
    Names names;
    for (const SessionStream& s : Streams)
      for (const RootMonitor& m : s.Shows) names.push_back(m.Name);
    return names;
  }

  PortalSource* Source;  // null once abandoned
  Purpose For;
  // The monitors it was asked for: for the first, every one there then;
  // for a question, those that arrived; for a reopening, those that arrived
  // and the record did not hold when it was asked for.
  Names Covers;
  bool Creating = false;  // the create is under way
  guint CreateId = 0;     // its entry in Creates(), while under way
  std::string AskedOf;    // the portal's owner the create went to
  bool TokenSent = false;
  bool Started = false;
  XdpSession* Handle = nullptr;
  GCancellable* Cancel = g_cancellable_new();
  std::shared_ptr<LostNotice> Notice = std::make_shared<LostNotice>();
  std::vector<SessionStream> Streams;
  std::vector<RootMonitor> Layout;  // the X server's monitors when placed
  std::unique_ptr<PipeWireFrames> Frames;
  // Streams that ended, judged after a pause: dropped if their monitor
  // went away, the session lost otherwise.
  guint SettleTimer = 0;
  std::vector<std::pair<std::uint32_t, std::string>> Ended;
};

// The creates under way, by the number their answer comes back with:
// libportal 0.6 keeps a create it sent to a portal that died for ever, and
// would call back with whatever it was given, were an answer ever to come.
// A number stays meaningful after its session is gone; a pointer would not.
std::map<guint, Session*>& Creates() {
  static std::map<guint, Session*> creates;
  return creates;
}

Session::~Session() {
  --liveSessions;
  if (CreateId) Creates().erase(CreateId);
  Notice->Of = nullptr;
  if (SettleTimer) g_source_remove(SettleTimer);
  g_cancellable_cancel(Cancel);
  g_object_unref(Cancel);
  Frames.reset();
  if (Handle) {
    g_signal_handlers_disconnect_by_data(Handle, this);
    xdp_session_close(Handle);
    g_object_unref(Handle);
  }
}

// Sessions abandoned during their create have no source left to watch the
// portal for them: a create sent to an owner that is no longer the
// portal's is given up here (`owner` empty: none now).
void GiveUpOwnerless(const std::string& owner) {
  std::vector<Session*> gone;
  for (const auto& [id, session] : Creates())
    if (!session->Source && session->AskedOf != owner) gone.push_back(session);
  for (Session* session : gone) {
    Log("the portal asked for a session given up left before answering; that create is given "
        "up too");
    delete session;
  }
}

void WatchForOwnerless(GDBusConnection* bus) {
  static guint watch = 0;
  if (watch || !bus) return;
  watch = g_bus_watch_name_on_connection(
      bus, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer) { GiveUpOwnerless(owner); },
      [](GDBusConnection*, const gchar*, gpointer) { GiveUpOwnerless({}); }, nullptr, nullptr);
}

// Ends a session; one whose create is under way is left to close itself
// when the create answers, unless the portal that was asked has left (it
// never answers then); the portal is then watched for it.
void Abandon(std::unique_ptr<Session> session, GDBusConnection* bus, bool portalLeft = false) {
  if (!session) return;
  if (session->Creating && portalLeft) {
    Log("the portal that was asked for a session left before answering; that create is given up");
    return;  // ended here: an answer that comes after all finds no session
  }
  if (session->Creating) {
    session->Source = nullptr;
    session.release();  // OnCreated deletes it
    WatchForOwnerless(bus);
  }
}

class PortalSource final : public PixelSource {
 public:
  PortalSource(std::function<void(const PortalStop&)> stopped, NotShared notShared);
  ~PortalSource() override;
  PortalSource(const PortalSource&) = delete;
  PortalSource& operator=(const PortalSource&) = delete;

  const char* Name() const override { return "the desktop's ScreenCast portal"; }
  bool Capture(int x, int y, int width, int height, ColorValue* pixels) override {
    return reading_ && reading_->Frames && reading_->Frames->Read(x, y, width, height, pixels);
  }
  void LayoutChanged() override;

  // Asks for a session beside the one being read.
  void Want(Purpose purpose, Names covers);
  void Created(Session* session, XdpSession* handle, GError* error);
  void StartAnswered(Session* session, GError* error);
  void RemoteOpened(Session* session, int fd);
  // One stream of the session ended (node), or the whole connection or the
  // portal's session (0).
  void StreamEnded(Session* session, std::uint32_t node, const std::string& reason);
  void Settle(Session* session);

 private:
  static void OnBus(GObject*, GAsyncResult* result, gpointer self);
  static void OnAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void OnVanished(GDBusConnection*, const gchar*, gpointer self);
  static void OnServiceStarted(GObject* bus, GAsyncResult* result, gpointer self);
  static void OnOffered(GObject* bus, GAsyncResult* result, gpointer self);

  // Takes the session asked for to its next step, once the bus, the
  // portal's owner and what it offers are known.
  void Proceed();
  void Probe();
  void Register();
  // The portal died or was replaced while a session was under way: that
  // session is asked for again from the next one.
  void RestartPending();
  void CreateSession(Session* session, bool withKeptToken);
  // The session asked for failed or was refused: what is read goes on.
  void Failed(const std::string& reason, bool refused);
  // The session asked for is read from now on.
  void Stands(const std::vector<RootMonitor>& now);
  // Compares the layout with the record and the streams' places: the one
  // place where monitors are found new, moved or gone.
  void Compare(const std::vector<RootMonitor>& now, const Names& lookedFor);
  // Brings the streams being read in line with the X server's monitors;
  // true when the portal must place them again.
  bool Follow(const std::vector<RootMonitor>& now);
  void Lose(const std::string& reason);
  void Missing(const std::string& reason);
  // The portal did not answer in time: not missing, only slow; asked again
  // after a pause, and said once.
  void AskAgainLater(const std::string& why);
  bool ScheduleReopen();
  bool TokenIntact(const std::vector<RootMonitor>& now) const;

  bool busAsked_ = false;
  GDBusConnection* bus_ = nullptr;              // the session bus, once connected
  XdpPortal* portal_ = nullptr;                 // once the bus is
  GCancellable* cancel_ = g_cancellable_new();  // the source's own calls
  std::function<void(const PortalStop&)> stopped_;
  NotShared notShared_;
  bool told_ = false;  // the user heard that the screen is lost
  // The portal's bus name: watched once the bus is connected; its owner's
  // unique name once one is known and the program's id registered with it.
  guint watch_ = 0;
  bool ownerKnown_ = false;  // the watch has said whether there is one
  std::string owner_;
  bool startingService_ = false;
  guint32 version_ = 0, cursorModes_ = 0;  // what the portal offers; 0 until asked
  bool probing_ = false;
  guint probeTimer_ = 0;
  guint probeRetryMs_ = kFirstProbeRetryMs;
  bool probeLate_ = false;  // the log has said that the portal is slow
  bool reopening_ = false;  // the session asked for reopens a lost one
  guint reopenTimer_ = 0;
  guint reopenMs_ = kFirstReopenMs;
  gint64 reopenedAt_ = 0;             // when a reopened stream last came, in monotonic µs
  std::unique_ptr<Session> reading_;  // the session read from
  std::unique_ptr<Session> next_;     // the session asked for
  // The monitors the user was asked about or a session showed, by name,
  // among those still there.
  Names record_;
  // The monitors the kept token's session showed: reopening with it stays
  // silent only while every one of them is there.
  Names tokenShows_;
};

PortalSource::PortalSource(std::function<void(const PortalStop&)> stopped, NotShared notShared)
    : stopped_(std::move(stopped)), notShared_(std::move(notShared)) {}

PortalSource::~PortalSource() {
  if (reopenTimer_) g_source_remove(reopenTimer_);
  if (probeTimer_) g_source_remove(probeTimer_);
  if (watch_) g_bus_unwatch_name(watch_);
  g_cancellable_cancel(cancel_);
  const bool open = (reading_ && reading_->Handle) || (next_ && next_->Handle);
  reading_.reset();
  Abandon(std::move(next_), bus_);
  // The closes reach the portal before the program ends.
  if (open) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(cancel_);
  if (portal_) g_object_unref(portal_);
  if (bus_) g_object_unref(bus_);
}

void PortalSource::Want(Purpose purpose, Names covers) {
  Abandon(std::move(next_), bus_);
  next_ = std::make_unique<Session>(this, purpose, std::move(covers));
  Proceed();
}

// The session bus is connected first, the portal's name watched (and its
// owner started if there is none), then the portal asked what it offers:
// the answers come back here.
void PortalSource::Proceed() {
  if (told_ || !next_ || next_->Creating || next_->Handle) return;
  if (!bus_) {
    if (!busAsked_) g_bus_get(G_BUS_TYPE_SESSION, cancel_, OnBus, this);
    busAsked_ = true;
    return;
  }
  if (!ownerKnown_) return;  // the watch answers soon
  if (owner_.empty()) {
    if (startingService_ || probeTimer_) return;
    startingService_ = true;
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "StartServiceByName",
                           g_variant_new("(su)", kPortal, 0u), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_, OnServiceStarted, this);
    return;
  }
  if (version_ == 0) {
    if (!probing_ && !probeTimer_) Probe();
    return;
  }
  // The bus is connected by now: this does not wait.
  if (!portal_) portal_ = xdp_portal_new();
  // Asking for monitors that arrived is the one question: without the token.
  CreateSession(next_.get(), next_->For != Purpose::Ask);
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
    source->Missing("no D-Bus session bus: " + TakeError(error));
    return;
  }
  source->bus_ = bus;
  source->watch_ = g_bus_watch_name_on_connection(bus, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  OnAppeared, OnVanished, source, nullptr);
}

void PortalSource::OnAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  auto* source = static_cast<PortalSource*>(self);
  source->ownerKnown_ = true;
  if (source->owner_ == owner) return;
  Log(std::string("the portal is served by ") + owner);
  const bool replaced = !source->owner_.empty();
  source->owner_ = owner;
  source->Register();
  if (replaced) source->RestartPending();
  source->Proceed();
}

void PortalSource::OnVanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* source = static_cast<PortalSource*>(self);
  const bool known = source->ownerKnown_;
  source->ownerKnown_ = true;
  source->owner_.clear();
  // What is read goes on: the frames come from PipeWire. A session under
  // way gets no answer from a portal that died; the next one, started now
  // if none comes by itself, is asked for it again.
  if (known) Log("the portal left the bus");
  source->RestartPending();
  source->Proceed();
}

void PortalSource::RestartPending() {
  if (!next_ || !(next_->Creating || next_->Handle)) return;
  Log("asking the next portal again for the session under way");
  const Purpose purpose = next_->For;
  Names covers = next_->Covers;
  Abandon(std::move(next_), bus_, true);
  Want(purpose, std::move(covers));
}

// Finishes a call on the bus; false when it was cancelled, which happens
// only when the source is gone.
bool FinishBusCall(GObject* bus, GAsyncResult* result, GVariant** reply, GError** error) {
  *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error);
  if (*reply || !g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return true;
  g_clear_error(error);
  return false;
}

void PortalSource::OnServiceStarted(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = nullptr;
  if (!FinishBusCall(bus, result, &reply, &error)) return;  // the source is gone
  auto* source = static_cast<PortalSource*>(self);
  source->startingService_ = false;
  if (reply) {
    g_variant_unref(reply);
    return;  // its name's owner appears to the watch
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    source->AskAgainLater(std::string("the portal did not start in time (") + error->message + ")");
    g_error_free(error);
    return;
  }
  const std::string why = TakeError(error);
  if (!source->owner_.empty()) return;  // another owner came meanwhile
  // No portal to ask: as on a desktop without one, unless something was
  // shared before, which is then lost as any session would be.
  if (source->version_ == 0) {
    source->Missing("the desktop offers no ScreenCast portal: " + why);
    return;
  }
  if (source->next_) source->Failed("no portal came back: " + why, false);
}

void PortalSource::Register() {
  // Newer portals learn a program's id this way when it runs outside a
  // sandbox; it must come before any other portal call, to each portal
  // process (the permission and its token are kept under the id). Older
  // ones have no such method, and nothing waits for the answer.
  g_dbus_connection_call(bus_, owner_.c_str(), kPortalPath, "org.freedesktop.host.portal.Registry",
                         "Register",
                         g_variant_new("(s@a{sv})", kApplicationId,
                                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void PortalSource::Probe() {
  probing_ = true;
  g_dbus_connection_call(bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", kScreenCast), G_VARIANT_TYPE("(a{sv})"),
                         G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, cancel_, OnOffered, this);
}

void PortalSource::AskAgainLater(const std::string& why) {
  // Slow is not missing (a loaded machine at login).
  if (!probeLate_) Log(why + "; asking it again until it answers");
  probeLate_ = true;
  probeTimer_ = g_timeout_add(
      probeRetryMs_,
      [](gpointer data) -> gboolean {
        auto* late = static_cast<PortalSource*>(data);
        late->probeTimer_ = 0;
        late->Proceed();
        return G_SOURCE_REMOVE;
      },
      this);
  probeRetryMs_ = std::min(probeRetryMs_ * 2, kLongestProbeRetryMs);
}

void PortalSource::Missing(const std::string& reason) {
  Log(reason);
  told_ = true;
  if (stopped_) stopped_({reason, true});
}

void PortalSource::OnOffered(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = nullptr;
  if (!FinishBusCall(bus, result, &reply, &error)) return;  // the source is gone
  auto* source = static_cast<PortalSource*>(self);
  source->probing_ = false;
  if (!reply && source->owner_.empty()) {
    // The portal left while it was asked: the next one is asked.
    g_error_free(error);
    source->Proceed();
    return;
  }
  if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    source->AskAgainLater("the portal did not say within " + std::to_string(kProbeTimeoutMs) +
                          " ms what it offers (" + error->message + ")");
    g_error_free(error);
    return;
  }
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
    source->Missing(missing);
    return;
  }
  Log("version " + std::to_string(version) + ", source types " + std::to_string(sourceTypes) +
      ", cursor modes " + std::to_string(cursorModes));
  source->version_ = version;
  source->cursorModes_ = cursorModes;
  source->Proceed();
}

void OnCreated(GObject* portal, GAsyncResult* result, gpointer data);
void OnRenewed(GObject* handle, GAsyncResult* result, gpointer data);
void OnStarted(GObject* handle, GAsyncResult* result, gpointer data);
void OnSessionClosed(XdpSession*, gpointer data);

void PortalSource::CreateSession(Session* session, bool withKeptToken) {
  std::string restore;
  if (version_ >= kPersistVersion && withKeptToken) restore = LoadToken();
  session->TokenSent = !restore.empty();
  session->Creating = true;
  // What the first session's question or token covers: every monitor
  // there now. A reopening looks for those the record does not hold.
  if (session->For != Purpose::Ask) {
    Names there;
    for (const RootMonitor& m : RootMonitors())
      if (session->For == Purpose::First || !Holds(record_, m.Name)) there.push_back(m.Name);
    session->Covers = there;
  }
  // The cursor left out where the portal can; otherwise as it offers.
  XdpCursorMode cursor = XDP_CURSOR_MODE_HIDDEN;
  if (!(cursorModes_ & XDP_CURSOR_MODE_HIDDEN) && (cursorModes_ & XDP_CURSOR_MODE_METADATA))
    cursor = XDP_CURSOR_MODE_METADATA;
  else if (!(cursorModes_ & XDP_CURSOR_MODE_HIDDEN) && (cursorModes_ & XDP_CURSOR_MODE_EMBEDDED))
    cursor = XDP_CURSOR_MODE_EMBEDDED;
  Log(restore.empty() ? "asking for the screen" : "asking for the screen with a restore token");
  static guint lastCreate = 0;
  session->CreateId = ++lastCreate;
  session->AskedOf = owner_;
  Creates()[session->CreateId] = session;
  // No cancellable: libportal's answer to a cancelled create leaves the
  // portal's session open, where this one closes what the create brings.
  xdp_portal_create_screencast_session(portal_, XDP_OUTPUT_MONITOR, XDP_SCREENCAST_FLAG_MULTIPLE,
                                       cursor, XDP_PERSIST_MODE_PERSISTENT,
                                       restore.empty() ? nullptr : restore.c_str(), nullptr,
                                       OnCreated, GUINT_TO_POINTER(session->CreateId));
}

void OnCreated(GObject* portal, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  XdpSession* handle =
      xdp_portal_create_screencast_session_finish(XDP_PORTAL(portal), result, &error);
  const auto found = Creates().find(GPOINTER_TO_UINT(data));
  if (found == Creates().end()) {
    // Given up when its portal left: what it brings is closed.
    if (handle) {
      xdp_session_close(handle);
      g_object_unref(handle);
    }
    if (error) g_error_free(error);
    return;
  }
  Session* session = found->second;
  Creates().erase(found);
  session->CreateId = 0;
  session->Creating = false;
  if (!session->Source) {
    // Abandoned meanwhile: what the create brought is closed with it.
    if (handle) session->Handle = handle;
    if (error) g_error_free(error);
    if (handle && session->TokenSent) {
      // The portal spends a restore token when a create hands it over
      // (xdg-desktop-portal 1.16 drops the permission it names there): the
      // session is started, which restores silently and gives a new token
      // to keep, and then closed. Closed at once, the next start would ask.
      Log("a session given up while it was created took the kept token; starting it to keep the "
          "permission, then closing it");
      xdp_session_start(handle, nullptr, nullptr, OnRenewed, session);
      return;
    }
    delete session;
    return;
  }
  session->Source->Created(session, handle, error);
}

void OnRenewed(GObject* handle, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (xdp_session_start_finish(XDP_SESSION(handle), result, &error)) {
    if (gchar* token = xdp_session_get_restore_token(XDP_SESSION(handle))) {
      SaveToken(token);
      g_free(token);
    }
  } else {
    Log("the session given up did not start (" + TakeError(error) + "); the kept token is spent");
  }
  delete static_cast<Session*>(data);
}

void PortalSource::Created(Session* session, XdpSession* handle, GError* error) {
  if (!handle) {
    if (session->TokenSent && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      // A token this portal does not take: ask as on a first start, once.
      Log("the portal turned the kept restore token down (" + TakeError(error) +
          "); asking for the screen without it");
      CreateSession(session, false);
      return;
    }
    const bool refused = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    Failed("the portal's CreateSession failed: " + TakeError(error), refused);
    return;
  }
  session->Handle = handle;
  g_signal_connect(handle, "closed", G_CALLBACK(OnSessionClosed), session);
  xdp_session_start(handle, nullptr, session->Cancel, OnStarted, session);
}

// Whether a call's end came from our own cancelling: the session the call
// belonged to is gone.
bool OursCancelled(GAsyncResult* result) {
  GCancellable* cancellable = g_task_get_cancellable(G_TASK(result));
  return cancellable && g_cancellable_is_cancelled(cancellable);
}

void OnStarted(GObject* handle, GAsyncResult* result, gpointer data) {
  if (OursCancelled(result)) return;
  GError* error = nullptr;
  const bool started = xdp_session_start_finish(XDP_SESSION(handle), result, &error);
  auto* session = static_cast<Session*>(data);
  session->Source->StartAnswered(session, started ? nullptr : error);
}

void PostLost(const std::shared_ptr<LostNotice>& notice, std::uint32_t node,
              const std::string& detail);

void OnSessionClosed(XdpSession*, gpointer data) {
  // Taken up from the main loop: the session is not ended inside its own
  // signal.
  PostLost(static_cast<Session*>(data)->Notice, 0, "the portal closed the session");
}

void OnRemoteOpened(GObject*, GAsyncResult* result, gpointer data) {
  const int fd = static_cast<int>(g_task_propagate_int(G_TASK(result), nullptr));
  if (OursCancelled(result)) {
    if (fd >= 0) close(fd);
    return;  // this session is gone
  }
  auto* session = static_cast<Session*>(data);
  session->Source->RemoteOpened(session, fd);
}

// libportal says the user's refusal (the portal's response 1) as
// G_IO_ERROR_CANCELLED; anything else is a failure.
void PortalSource::StartAnswered(Session* session, GError* error) {
  if (error) {
    const bool refused = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    Failed("the portal's Start failed: " + TakeError(error), refused);
    return;
  }
  session->Started = true;
  if (gchar* token = xdp_session_get_restore_token(session->Handle)) {
    SaveToken(token);
    g_free(token);
  } else if (g_unlink(TokenPath().c_str()) == 0) {
    // Not kept this time (the user chose so): the old token is spent.
    Log("the permission was not kept; restore token removed");
  }

  if (GVariant* streams = xdp_session_get_streams(session->Handle)) {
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
      session->Streams.push_back({place, {}});
    }
  }
  if (session->Streams.empty()) {
    Failed("the portal gave no stream", false);
    return;
  }
  // libportal asks for the PipeWire connection with a synchronous D-Bus
  // call: it waits on a worker thread, and the answer comes back here
  // through the main loop. The task holds the portal's session.
  GTask* task = g_task_new(session->Handle, session->Cancel, OnRemoteOpened, session);
  g_task_set_check_cancellable(task, FALSE);  // the descriptor is always ours to close
  g_task_run_in_thread(task, [](GTask* running, gpointer handle, gpointer, GCancellable*) {
    g_task_return_int(running, xdp_session_open_pipewire_remote(XDP_SESSION(handle)));
  });
  g_object_unref(task);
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
        if (Session* session = posted->Notice->Of)
          session->Source->StreamEnded(session, posted->Node, posted->Detail);
        return G_SOURCE_REMOVE;
      },
      new Posted{notice, node, detail}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

// Where the X root holds each stream. The streams' places are logical; the
// root may hold the monitors in device pixels instead, and a stream may come
// with no place at all, to be found by its size.
void PlaceStreams(Session& session, const std::vector<RootMonitor>& now) {
  session.Layout = now;
  std::vector<LogicalBox> rootBoxes;
  for (const RootMonitor& m : now) rootBoxes.push_back(m.Box);
  std::vector<std::size_t> placed, unplaced;
  for (std::size_t i = 0; i < session.Streams.size(); ++i) {
    const StreamPlace& p = session.Streams[i].Place;
    if (p.Placed && p.Sized)
      placed.push_back(i);
    else if (!p.Placed)
      unplaced.push_back(i);
  }
  std::vector<LogicalBox> logical;
  for (std::size_t i : placed) {
    const StreamPlace& p = session.Streams[i].Place;
    logical.push_back({p.X, p.Y, p.Width, p.Height});
  }
  const std::vector<OutputBoxes> pairs = PairOutputs(logical, rootBoxes);
  std::vector<LogicalBox> free = rootBoxes;
  for (std::size_t k = 0; k < placed.size(); ++k) {
    StreamPlace& p = session.Streams[placed[k]].Place;
    std::erase(free, pairs[k].Root);
    if (pairs[k].Root == pairs[k].Logical) continue;
    p.Root = pairs[k].Root;
    const LogicalBox& r = pairs[k].Root;
    Log("the X root holds the stream of node " + std::to_string(p.Node) + " at " +
        std::to_string(r.X) + ", " + std::to_string(r.Y) + ", " + std::to_string(r.Width) + " x " +
        std::to_string(r.Height) + " (XWayland in device pixels)");
  }
  if (!unplaced.empty() && now.empty() && session.Streams.size() == 1) {
    // The X server cannot say where its monitors are: the one stream is
    // taken to start at the root's origin.
    StreamPlace& p = session.Streams.front().Place;
    p.Placed = true;
    p.X = p.Y = 0;
    Log("the stream of node " + std::to_string(p.Node) + " has no place; taken at 0, 0");
  } else if (!unplaced.empty()) {
    std::vector<StreamPlace> sizes;
    for (std::size_t i : unplaced) sizes.push_back(session.Streams[i].Place);
    const std::vector<std::optional<LogicalBox>> found = PairBySize(sizes, free);
    for (std::size_t k = 0; k < unplaced.size(); ++k) {
      StreamPlace& p = session.Streams[unplaced[k]].Place;
      if (!found[k]) {
        Log("the stream of node " + std::to_string(p.Node) +
            " has no place and no monitor of its size alone; it is not read");
        continue;
      }
      p.Root = *found[k];
      Log("the stream of node " + std::to_string(p.Node) + " has no place; by its size it is " +
          "the monitor at " + std::to_string(p.Root->X) + ", " + std::to_string(p.Root->Y) + ", " +
          std::to_string(p.Root->Width) + " x " + std::to_string(p.Root->Height));
    }
  }
  // The monitors inside a stream's box on the root are the ones it shows.
  for (SessionStream& s : session.Streams) {
    const StreamPlace& p = s.Place;
    std::optional<LogicalBox> shown = p.Root;
    if (!shown && p.Placed && p.Sized) shown = LogicalBox{p.X, p.Y, p.Width, p.Height};
    if (!shown) continue;
    for (const RootMonitor& m : now)
      if (m.Box.X >= shown->X && m.Box.Y >= shown->Y &&
          m.Box.X + m.Box.Width <= shown->X + shown->Width &&
          m.Box.Y + m.Box.Height <= shown->Y + shown->Height)
        s.Shows.push_back(m);
  }
}

void PortalSource::RemoteOpened(Session* session, int fd) {
  if (fd < 0) {
    Failed("no PipeWire connection from the portal", false);
    return;
  }
  const std::vector<RootMonitor> now = RootMonitors();
  PlaceStreams(*session, now);
  std::string why;
  const std::shared_ptr<LostNotice> notice = session->Notice;
  session->Frames = PipeWireFrames::Open(
      fd, session->Places(),
      [notice](std::uint32_t node, const std::string& detail) { PostLost(notice, node, detail); },
      &why);
  if (!session->Frames) {
    Failed(why, false);
    return;
  }
  Stands(now);
}

void PortalSource::Stands(const std::vector<RootMonitor>& now) {
  // The new session has started: the old one ends only now.
  reading_ = std::move(next_);
  const Session& session = *reading_;
  const Names shown = session.Shown();
  tokenShows_ = shown;
  // What the question covered, or the first session's token, counts as
  // asked; a reopening only adds what it shows.
  for (const RootMonitor& m : now) {
    const bool asked = session.For != Purpose::Reopen && Holds(session.Covers, m.Name);
    if ((asked || Holds(shown, m.Name)) && !Holds(record_, m.Name)) record_.push_back(m.Name);
  }
  Log("receiving " + std::to_string(session.Streams.size()) + " stream(s) through PipeWire");
  if (reopening_) reopenedAt_ = g_get_monotonic_time();
  reopening_ = false;
  // Looked for already with the kept token: not found, so the user is asked.
  Compare(now, session.For == Purpose::Reopen ? session.Covers : Names{});
}

void PortalSource::Failed(const std::string& reason, bool refused) {
  const std::unique_ptr<Session> failed = std::move(next_);
  if (!failed) return;
  const std::vector<RootMonitor> now = RootMonitors();
  // The monitors it was for that are still there and new to the record:
  // the user had their chance (or the portal could not show them), so they
  // are not asked for again while they stay.
  std::vector<RootMonitor> declined;
  for (const RootMonitor& m : now)
    if (Holds(failed->Covers, m.Name) && !Holds(record_, m.Name)) declined.push_back(m);
  if (failed->For != Purpose::First)
    for (const RootMonitor& m : declined) record_.push_back(m.Name);
  if (reading_ && failed->For != Purpose::First) {
    // What is read goes on, with the kept permission as it was.
    if (refused) {
      Log("the user did not share the monitor(s) that arrived" +
          (declined.empty() ? std::string() : ": " + Joined(declined)));
      if (!declined.empty() && notShared_) notShared_(declined);
    } else {
      Log(reason + "; the monitors read so far are read on" +
          (declined.empty() ? std::string() : ", " + Joined(declined) + " not"));
    }
    return;
  }
  if (refused && failed->For == Purpose::Ask && !LoadToken().empty()) {
    // The session read was lost while the user was asked: the others come
    // back with the kept permission, and the user hears only which screen
    // is not read.
    if (!declined.empty() && notShared_) notShared_(declined);
    Want(Purpose::Reopen, {});
    return;
  }
  Lose(refused ? kRefused : reason);
}

void PortalSource::Lose(const std::string& reason) {
  if (reopenTimer_ || told_) return;  // this loss is already being handled
  Log(reason);
  reading_.reset();
  if (next_) return;  // the session under way takes its place, or says why not
  if (reason != kRefused && ScheduleReopen()) return;
  told_ = true;
  if (stopped_) stopped_({reason, false});
}

bool PortalSource::ScheduleReopen() {
  // A reopening that failed, or nothing to reopen with silently.
  if (reopening_ || LoadToken().empty()) return false;
  // Lost again soon after the last reopening: wait longer this time.
  if (reopenedAt_ && g_get_monotonic_time() - reopenedAt_ < kSteadyUs)
    reopenMs_ = std::min(reopenMs_ * 2, kLongestReopenMs);
  else
    reopenMs_ = kFirstReopenMs;
  Log("opening the stream again in " + std::to_string(reopenMs_) + " ms, with the kept token");
  reopening_ = true;
  reopenTimer_ = g_timeout_add(
      reopenMs_,
      [](gpointer self) -> gboolean {
        auto* source = static_cast<PortalSource*>(self);
        source->reopenTimer_ = 0;
        source->Want(Purpose::Reopen, {});
        return G_SOURCE_REMOVE;
      },
      this);
  return true;
}

bool PortalSource::TokenIntact(const std::vector<RootMonitor>& now) const {
  return std::all_of(tokenShows_.begin(), tokenShows_.end(),
                     [&](const std::string& name) { return Find(now, name) != nullptr; });
}

void PortalSource::LayoutChanged() {
  const std::vector<RootMonitor> now = RootMonitors();
  if (!now.empty() || told_ || next_ || reopenTimer_ || !reading_) {
    Compare(now, {});
    return;
  }
  // The X server cannot say which monitor is which: the portal is asked
  // where the streams now are.
  if (LoadToken().empty()) {
    Log("the monitors changed; without a kept token the streams keep their old places");
    return;
  }
  Log("the monitors changed; opening the stream again with the kept token");
  Want(Purpose::Reopen, {});
}

void PortalSource::Compare(const std::vector<RootMonitor>& now, const Names& lookedFor) {
  // Without the X server's monitors there is nothing to compare.
  if (told_ || now.empty()) return;
  // Monitors gone are forgotten: neither asked for nor named if they come
  // back later, only new again.
  std::erase_if(record_, [&](const std::string& name) { return !Find(now, name); });
  bool placeAgain = false;
  if (reading_ && reading_->Frames && !reading_->Layout.empty()) placeAgain = Follow(now);
  // Whatever is under way, or about to be, is compared once it stands.
  if (next_ || reopenTimer_) return;
  std::vector<RootMonitor> arrived;
  for (const RootMonitor& m : now)
    if (!Holds(record_, m.Name)) arrived.push_back(m);
  const bool token = !LoadToken().empty();
  if (arrived.empty()) {
    if (!placeAgain) return;
    if (!token) {
      Log("the monitors changed; without a kept token the streams keep their old places");
      return;
    }
    Log("the monitors changed; opening the stream again with the kept token");
    Want(Purpose::Reopen, {});
    return;
  }
  const bool unlooked = std::any_of(arrived.begin(), arrived.end(), [&](const RootMonitor& m) {
    return !Holds(lookedFor, m.Name);
  });
  if (token && TokenIntact(now) && (unlooked || placeAgain)) {
    // The kept permission may show them (the whole workspace, or a monitor
    // plugged back): it is asked first, silently.
    Log(Joined(arrived) + " arrived; opening the stream again with the kept token");
    Want(Purpose::Reopen, {});
    return;
  }
  Log("no stream shows " + Joined(arrived) + ", which arrived; asking the user once");
  Names names;
  for (const RootMonitor& m : arrived) names.push_back(m.Name);
  Want(Purpose::Ask, names);
}

bool PortalSource::Follow(const std::vector<RootMonitor>& now) {
  bool placeAgain = false, changed = false;
  std::vector<SessionStream>& streams = reading_->Streams;
  for (auto stream = streams.begin(); stream != streams.end();) {
    std::vector<RootMonitor>& shows = stream->Shows;
    const bool anyThere = std::any_of(shows.begin(), shows.end(),
                                      [&](const RootMonitor& m) { return Find(now, m.Name); });
    const std::string node = std::to_string(stream->Place.Node);
    if (!shows.empty() && !anyThere) {
      Log("the monitor of the stream of node " + node +
          " went away; its stream is dropped, the others are read on");
      stream = streams.erase(stream);
      changed = true;
      continue;
    }
    if (shows.size() == 1) {
      const RootMonitor* is = Find(now, shows[0].Name);
      const LogicalBox& was = shows[0].Box;
      if (is->Box.Width != was.Width || is->Box.Height != was.Height) {
        // Resized: its scale on the root is the portal's to say. Until it
        // does, the stream is read nowhere rather than in the wrong place.
        Log("the monitor " + is->Name + " of the stream of node " + node + " was resized");
        stream = streams.erase(stream);
        changed = placeAgain = true;
        continue;
      }
      if (!(is->Box == was)) {
        Log("the monitor " + is->Name + " of the stream of node " + node + " moved to " +
            std::to_string(is->Box.X) + ", " + std::to_string(is->Box.Y));
        stream->Place.Root = is->Box;
        shows[0].Box = is->Box;
        changed = true;
      }
    } else {
      // Several monitors in one stream, or none known: its box is the
      // portal's to say once any of them changes.
      const bool same = shows.empty()
                            ? now == reading_->Layout
                            : std::all_of(shows.begin(), shows.end(), [&](const RootMonitor& m) {
                                const RootMonitor* is = Find(now, m.Name);
                                return is && is->Box == m.Box;
                              });
      if (!same) {
        Log("the monitors of the stream of node " + node + " changed");
        stream = streams.erase(stream);
        changed = placeAgain = true;
        continue;
      }
    }
    ++stream;
  }
  if (changed) {
    reading_->Frames->Place(reading_->Places());
    if (streams.empty())
      Log("every shared monitor went away; nothing is read until one comes back");
  }
  return placeAgain;
}

void PortalSource::StreamEnded(Session* session, std::uint32_t node, const std::string& reason) {
  if (session == next_.get()) {
    // A session that ends before it started (libportal says so when the
    // user refuses) is told by the start's own answer.
    if (session->Started) Failed(reason, false);
    return;
  }
  if (session != reading_.get()) return;
  if (node == 0 || session->Layout.empty()) {
    Lose(reason);
    return;
  }
  const auto& streams = session->Streams;
  if (std::none_of(streams.begin(), streams.end(),
                   [&](const SessionStream& s) { return s.Place.Node == node; }))
    return;  // dropped already
  // Its monitor may have gone: the X server says so soon after.
  session->Ended.emplace_back(node, reason);
  if (session->SettleTimer) return;
  session->SettleTimer = g_timeout_add(
      kFirstReopenMs,
      [](gpointer data) -> gboolean {
        auto* ended = static_cast<Session*>(data);
        ended->SettleTimer = 0;
        ended->Source->Settle(ended);
        return G_SOURCE_REMOVE;
      },
      session);
}

void PortalSource::Settle(Session* session) {
  const auto ended = std::move(session->Ended);
  session->Ended.clear();
  const std::vector<RootMonitor> now = RootMonitors();
  for (const auto& [node, why] : ended) {
    for (const SessionStream& s : session->Streams) {
      if (s.Place.Node != node) continue;
      const bool there =
          s.Shows.empty() || std::any_of(s.Shows.begin(), s.Shows.end(), [&](const RootMonitor& m) {
            return Find(now, m.Name) != nullptr;
          });
      if (there) {
        Lose(why);
        return;
      }
    }
  }
  Compare(now, {});
}

}  // namespace

std::string ScreenCastTokenPath() { return TokenPath(); }

std::size_t PortalSessionRecords() { return liveSessions; }

std::unique_ptr<PixelSource> OpenPortalSource(std::function<void(const PortalStop&)> stopped,
                                              NotShared notShared) {
  auto source = std::make_unique<PortalSource>(std::move(stopped), std::move(notShared));
  source->Want(Purpose::First, {});
  return source;
}

}  // namespace plat::gtk
