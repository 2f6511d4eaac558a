// The ScreenCast portal source in process, against the real desktop portal
// and PipeWire, started by with-portal.sh. With the stand-in backend of
// fake_screencast.cpp (Portal.*): the permission asked once and then
// restored with the kept token, the pixels of monitors at three scales, a
// refusal, a stream the compositor ends, a portal too slow to answer, a
// session abandoned while its create is under way, and a portal that dies
// then (the program's id told to each portal, seen on the bus).
// With monitors that change while the program runs (*Monitors*): moved,
// removed, added (while read, while a session starts, is asked for or
// reopened), declined, some shared, one stream of the whole workspace,
// streams without positions, and the portal restarted during a start,
// under XWayland in logical and in device pixels. Under GNOME's compositor
// and portal backend
// (Compositor.*): the picture another client shows, through a permission
// kept from before.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/screen/portal_screencast.h"
#include "platform/gtk/screen/screen_sources.h"
#include "platform/types.h"

// Last: Xlib's macros (None, Bool) would clash with GoogleTest's names.
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kBackend[] = "org.freedesktop.impl.portal.desktop.colorprobetest";

// The backend's monitor m pixel (x, y): red x % 256, green y % 256,
// blue 64 * (m + 1) + x / 256; as 0x00BBGGRR.
constexpr ColorValue Pixel(int monitor, int x, int y) {
  return static_cast<ColorValue>((x % 256) | ((y % 256) << 8) |
                                 ((64 * (monitor + 1) + x / 256) << 16));
}

// Runs the main loop until the condition holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Pump(std::chrono::milliseconds time) {
  PumpUntil([] { return false; }, time);
}

GVariant* CallBackend(const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(bus, nullptr);
  if (!bus) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBackend, "/io/github/colorprobe/Test", "io.github.colorprobe.TestScreenCast", method,
      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  EXPECT_NE(reply, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return reply;
}

void CallControl(const char* method, GVariant* parameters) {
  if (GVariant* reply = CallBackend(method, parameters)) g_variant_unref(reply);
}

// The process that serves the desktop portal (with-portal.sh started it).
pid_t PortalProcess() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  guint32 pid = 0;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return static_cast<pid_t>(pid);
}

// The portal's owner on the bus now (its unique name), or "".
std::string PortalOwner() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return {};
  std::string owner;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", "org.freedesktop.portal.Desktop"), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) {
    const char* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    owner = name;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owner;
}

// What the stand-in has: sessions open now, Starts and CreateSessions
// held, and the sessions the client closed so far.
struct StandIn {
  guint32 Open = 0, Held = 0, CreatesHeld = 0, ClosedByClient = 0;
};

StandIn Sessions() {
  StandIn now;
  if (GVariant* reply = CallBackend("Sessions", nullptr)) {
    g_variant_get(reply, "(uuuu)", &now.Open, &now.Held, &now.CreatesHeld, &now.ClosedByClient);
    g_variant_unref(reply);
  }
  return now;
}

// While held, the stand-in's Starts wait, as an open dialog does.
void Hold(bool held) { CallControl("Hold", g_variant_new("(b)", held)); }

// While held, the stand-in's CreateSessions wait, as a slow compositor's do.
void HoldCreate(bool held) { CallControl("HoldCreate", g_variant_new("(b)", held)); }

// Until the stand-in holds a Start.
bool WaitForHeldStart() {
  return PumpUntil([] { return Sessions().Held > 0; }, std::chrono::seconds(20));
}

bool WaitForHeldCreate() {
  return PumpUntil([] { return Sessions().CreatesHeld > 0; }, std::chrono::seconds(20));
}

// Undoes a change to the stand-in however the test ends.
struct Undo {
  std::function<void()> Do;
  ~Undo() { Do(); }
};

// The calls on the bus to the portal's Registry and its ScreenCast
// CreateSession, in order, from a connection of its own that watches the
// bus as dbus-monitor does.
class BusCalls {
 public:
  struct Call {
    std::string Member, Destination;
  };

  BusCalls() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
      watch_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    g_free(address);
    EXPECT_NE(watch_, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    if (!watch_) return;
    // A monitor may send nothing more: what it is shown is taken here,
    // before GDBus would answer a call it does not serve.
    g_dbus_connection_add_filter(watch_, OnMessage, this, nullptr);
    const char* rules[] = {
        "type='method_call',interface='org.freedesktop.host.portal.Registry',member='Register'",
        "type='method_call',interface='org.freedesktop.portal.ScreenCast',member='CreateSession'",
        nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        watch_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    EXPECT_NE(reply, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    if (reply) g_variant_unref(reply);
  }
  ~BusCalls() {
    if (!watch_) return;
    g_dbus_connection_close_sync(watch_, nullptr, nullptr);
    g_object_unref(watch_);
  }
  BusCalls(const BusCalls&) = delete;
  BusCalls& operator=(const BusCalls&) = delete;

  std::vector<Call> Seen() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // On GDBus's worker thread.
  static GDBusMessage* OnMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                 gpointer self) {
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    if (!incoming || type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR)
      return message;
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      auto* calls = static_cast<BusCalls*>(self);
      const char* destination = g_dbus_message_get_destination(message);
      std::lock_guard lock(calls->mutex_);
      calls->calls_.push_back({g_dbus_message_get_member(message), destination ? destination : ""});
    }
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* watch_ = nullptr;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

struct Record {
  guint32 Dialogs = 0;
  GVariant* Select = nullptr;  // the last SelectSources options
  guint32 RateNum = 0, RateDenom = 0;
  ~Record() {
    if (Select) g_variant_unref(Select);
  }
};

std::unique_ptr<Record> Recorded() {
  auto record = std::make_unique<Record>();
  if (GVariant* reply = CallBackend("Record", nullptr)) {
    g_variant_get(reply, "(u@a{sv}uu)", &record->Dialogs, &record->Select, &record->RateNum,
                  &record->RateDenom);
    g_variant_unref(reply);
  }
  return record;
}

std::string TokenPath() {
  return std::string(g_getenv("XDG_STATE_HOME")) + "/colorprobe/screencast-token";
}

std::string ReadToken() {
  gchar* contents = nullptr;
  if (!g_file_get_contents(TokenPath().c_str(), &contents, nullptr, nullptr)) return {};
  std::string token = g_strstrip(contents);
  g_free(contents);
  return token;
}

class PortalTest : public ::testing::Test {
 protected:
  // Opens the source, counting `lost` calls and keeping the last reason.
  std::unique_ptr<plat::gtk::PixelSource> Open() {
    auto source = plat::gtk::OpenPortalSource([this](const plat::gtk::PortalStop& stop) {
      ++lostCalls_;
      lostReason_ = stop.Reason;
      unavailable_ = stop.Unavailable;
    });
    EXPECT_NE(source, nullptr);
    return source;
  }

  int lostCalls_ = 0;
  std::string lostReason_;
  bool unavailable_ = false;
};

class Portal : public PortalTest {
 protected:
  void SetUp() override {
    g_unlink(TokenPath().c_str());
    Answer(0);
  }

  void Answer(guint32 response) {
    if (GVariant* reply = CallBackend("SetAnswer", g_variant_new("(u)", response)))
      g_variant_unref(reply);
  }

  // True once every monitor's stream has delivered a frame.
  static bool WaitForFrame(plat::gtk::PixelSource& source) {
    return PumpUntil(
        [&] {
          for (int x : {0, 320, 640}) {
            ColorValue pixel = kPixelReadFailure;
            if (!source.Capture(x, 0, 1, 1, &pixel) || pixel == kPixelReadFailure) return false;
          }
          return true;
        },
        std::chrono::seconds(20));
  }
};

TEST_F(Portal, AsksOnceThenRestoresWithTheKeptToken) {
  {
    auto source = Open();
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(WaitForFrame(*source));
    const auto record = Recorded();
    EXPECT_EQ(record->Dialogs, 1u);
    guint32 types = 0, cursor = 0, persist = 0;
    gboolean multiple = FALSE;
    ASSERT_NE(record->Select, nullptr);
    EXPECT_TRUE(g_variant_lookup(record->Select, "types", "u", &types));
    EXPECT_EQ(types, 1u) << "monitors only";
    EXPECT_TRUE(g_variant_lookup(record->Select, "multiple", "b", &multiple));
    EXPECT_TRUE(multiple);
    EXPECT_TRUE(g_variant_lookup(record->Select, "cursor_mode", "u", &cursor));
    EXPECT_EQ(cursor, 1u) << "cursor hidden";
    EXPECT_TRUE(g_variant_lookup(record->Select, "persist_mode", "u", &persist));
    EXPECT_EQ(persist, 2u) << "until revoked";
    EXPECT_FALSE(
        g_variant_lookup(record->Select, "restore_data", "(suv)", nullptr, nullptr, nullptr));
    // At most 5 frames a second were agreed with the compositor.
    ASSERT_GT(record->RateNum, 0u);
    EXPECT_LE(static_cast<double>(record->RateNum) / record->RateDenom, 5.0);
  }
  const std::string first = ReadToken();
  EXPECT_TRUE(g_uuid_string_is_valid(first.c_str())) << "token file: '" << first << "'";
  struct stat file {};
  struct stat folder {};
  ASSERT_EQ(stat(TokenPath().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((std::string(g_getenv("XDG_STATE_HOME")) + "/colorprobe").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // The next start passes the token: the portal restores, nobody is asked.
  auto source = Open();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(WaitForFrame(*source));
  const auto record = Recorded();
  EXPECT_EQ(record->Dialogs, 1u);
  EXPECT_TRUE(g_variant_lookup(record->Select, "restore_data", "(suv)", nullptr, nullptr, nullptr))
      << "the portal found no permission for the token";
  EXPECT_TRUE(g_uuid_string_is_valid(ReadToken().c_str()));
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
}

// A kept token is the portal's opaque string: it is passed back whatever its
// form. One this portal does not take (it knows only its own) costs the user
// one question, as on a first start, and is replaced by the new one.
TEST_F(Portal, AKeptTokenThePortalDoesNotTakeAsksOnceAndIsReplaced) {
  const std::string foreign = "kept-by-another-portal:7f3a";
  gchar* folder = g_path_get_dirname(TokenPath().c_str());
  ASSERT_EQ(g_mkdir_with_parents(folder, 0700), 0);
  g_free(folder);
  ASSERT_TRUE(g_file_set_contents(TokenPath().c_str(), (foreign + "\n").c_str(), -1, nullptr));
  auto source = Open();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(WaitForFrame(*source)) << lostReason_;
  EXPECT_EQ(Recorded()->Dialogs, 1u);
  const std::string kept = ReadToken();
  EXPECT_NE(kept, foreign);
  EXPECT_TRUE(g_uuid_string_is_valid(kept.c_str())) << "token file: '" << kept << "'";
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
}

// Monitors: 0 at (0, 0), 320 x 240 at scale 1; 1 at (320, 0), 320 x 240 at
// scale 2; 2 at (640, 0), 200 x 160 at scale 1.5.
TEST_F(Portal, ReadsEachPointFromItsMonitorsPixels) {
  auto source = Open();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(WaitForFrame(*source));
  struct Case {
    int X, Y;
    ColorValue Expected;
  };
  const Case cases[] = {
      // Each reads the buffer pixel under the logical pixel's centre: at
      // scale 1.5 the point 1 px in is buffer pixel 2 (1.5 * 1.5 = 2.25).
      {10, 20, Pixel(0, 10, 20)},     {319, 239, Pixel(0, 319, 239)}, {320, 0, Pixel(1, 1, 1)},
      {400, 100, Pixel(1, 161, 201)}, {639, 239, Pixel(1, 639, 479)}, {640, 0, Pixel(2, 0, 0)},
      {641, 1, Pixel(2, 2, 2)},       {839, 159, Pixel(2, 299, 239)}, {700, 160, kPixelReadFailure},
      {840, 10, kPixelReadFailure},   {-1, 5, kPixelReadFailure},     {100, 240, kPixelReadFailure},
  };
  for (const Case& c : cases) {
    ColorValue pixel = 0;
    ASSERT_TRUE(source->Capture(c.X, c.Y, 1, 1, &pixel));
    EXPECT_EQ(pixel, c.Expected) << "at " << c.X << ", " << c.Y;
  }
  // A strip across the edge of two monitors reads each part from its own.
  std::vector<ColorValue> strip(2 * 4);
  ASSERT_TRUE(source->Capture(318, 5, 4, 2, strip.data()));
  EXPECT_EQ(strip, (std::vector<ColorValue>{Pixel(0, 318, 5), Pixel(0, 319, 5), Pixel(1, 1, 11),
                                            Pixel(1, 3, 11), Pixel(0, 318, 6), Pixel(0, 319, 6),
                                            Pixel(1, 1, 13), Pixel(1, 3, 13)}));
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
}

TEST_F(Portal, RefusalIsReportedOnceAndReadsNothing) {
  Answer(1);
  auto source = Open();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return lostCalls_ > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(lostReason_, "the user refused to share the screen");
  EXPECT_FALSE(unavailable_) << "a refusal taken for a missing portal";
  Pump(std::chrono::milliseconds(500));
  EXPECT_EQ(lostCalls_, 1);
  ColorValue pixel = 0;
  EXPECT_FALSE(source->Capture(10, 10, 1, 1, &pixel));
  EXPECT_EQ(Recorded()->Dialogs, 1u) << "asked once, not again";
  EXPECT_EQ(ReadToken(), "");
}

// A stream the portal ends is opened again with the kept token: nobody is
// asked and nobody is told, and the frames come back.
TEST_F(Portal, StreamEndedByThePortalIsReopenedSilently) {
  auto source = Open();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(WaitForFrame(*source));
  ASSERT_FALSE(ReadToken().empty());
  if (GVariant* reply = CallBackend("EndSessions", nullptr)) g_variant_unref(reply);
  // Lost first, then back.
  ASSERT_TRUE(PumpUntil(
      [&] {
        ColorValue pixel = 0;
        return !source->Capture(10, 10, 1, 1, &pixel);
      },
      std::chrono::seconds(20)));
  ASSERT_TRUE(WaitForFrame(*source)) << lostReason_;
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
  EXPECT_EQ(Recorded()->Dialogs, 1u) << "the user was asked again";
  ColorValue pixel = 0;
  ASSERT_TRUE(source->Capture(10, 20, 1, 1, &pixel));
  EXPECT_EQ(pixel, Pixel(0, 10, 20));
}

// Monitors rearranged while the program runs: the streams' places are
// asked for again, silently with the kept token, and points are read where
// the monitors now are.
TEST_F(Portal, FollowsMonitorsRearranged) {
  auto source = Open();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(WaitForFrame(*source));
  ColorValue pixel = 0;
  ASSERT_TRUE(source->Capture(110, 20, 1, 1, &pixel));
  ASSERT_EQ(pixel, Pixel(0, 110, 20));
  if (GVariant* reply = CallBackend("Shift", g_variant_new("(i)", 100))) g_variant_unref(reply);
  source->LayoutChanged();
  // Monitor 0 now starts at x 100.
  EXPECT_TRUE(PumpUntil(
      [&] {
        ColorValue p = 0;
        return source->Capture(110, 20, 1, 1, &p) && p == Pixel(0, 10, 20);
      },
      std::chrono::seconds(20)))
      << lostReason_;
  ASSERT_TRUE(source->Capture(50, 20, 1, 1, &pixel));
  EXPECT_EQ(pixel, kPixelReadFailure) << "left of the moved monitor 0";
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
  EXPECT_EQ(Recorded()->Dialogs, 1u) << "the user was asked again";
  if (GVariant* reply = CallBackend("Shift", g_variant_new("(i)", -100))) g_variant_unref(reply);
}

// Without a kept token a lost stream cannot be reopened silently: the user
// hears of it once, though both the portal and PipeWire report the end.
TEST_F(Portal, StreamEndedWithNoKeptTokenIsReportedOnce) {
  auto source = Open();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(WaitForFrame(*source));
  g_unlink(TokenPath().c_str());
  if (GVariant* reply = CallBackend("EndSessions", nullptr)) g_variant_unref(reply);
  ASSERT_TRUE(PumpUntil([&] { return lostCalls_ > 0; }, std::chrono::seconds(20)));
  EXPECT_FALSE(lostReason_.empty());
  EXPECT_EQ(lostReason_.find("refused"), std::string::npos) << lostReason_;
  Pump(std::chrono::milliseconds(2500));
  EXPECT_EQ(lostCalls_, 1);
  EXPECT_EQ(Recorded()->Dialogs, 1u);
  ColorValue pixel = 0;
  EXPECT_FALSE(source->Capture(10, 10, 1, 1, &pixel));
  source.reset();
  Pump(std::chrono::milliseconds(200));
}

// A portal slower than the time the program gives it to say what it
// offers (a loaded machine at login) is asked again, not reported missing.
TEST_F(Portal, APortalTooSlowToAnswerIsAskedAgain) {
  const pid_t portal = PortalProcess();
  ASSERT_GT(portal, 0);
  ASSERT_EQ(kill(portal, SIGSTOP), 0);
  auto source = Open();
  ASSERT_NE(source, nullptr);
  Pump(std::chrono::milliseconds(6000));  // past the 5 s limit
  ASSERT_EQ(kill(portal, SIGCONT), 0);
  EXPECT_TRUE(WaitForFrame(*source)) << lostReason_;
  EXPECT_EQ(lostCalls_, 0) << "told the portal is missing: " << lostReason_;
  EXPECT_FALSE(unavailable_);
}

// The portal dies during the first start and D-Bus cannot start another
// (its service file here names a program that fails): the start is given
// up with the usual message, once. The service file is put back after.
TEST_F(Portal, APortalThatDiesForGoodGivesUpTheStartOnce) {
  const std::string services = std::string(g_getenv("XDG_DATA_HOME")) + "/dbus-1/services";
  const std::string file = services + "/org.freedesktop.portal.Desktop.service";
  const auto reload = [] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
  };
  struct Restore {
    std::function<void()> Undo;
    ~Restore() { Undo(); }
  } restore{[&] {
    g_unlink(file.c_str());
    reload();
    Hold(false);
  }};
  ASSERT_EQ(g_mkdir_with_parents(services.c_str(), 0700), 0);
  ASSERT_TRUE(g_file_set_contents(
      file.c_str(), "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n", -1,
      nullptr));
  reload();
  Hold(true);
  auto source = Open();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(WaitForHeldStart());
  const pid_t portal = PortalProcess();
  ASSERT_GT(portal, 0);
  ASSERT_EQ(kill(portal, SIGTERM), 0);
  ASSERT_TRUE(PumpUntil([&] { return lostCalls_ > 0; }, std::chrono::seconds(30)));
  EXPECT_FALSE(unavailable_) << "said as a desktop with no portal: " << lostReason_;
  EXPECT_NE(lostReason_.find("no portal came back"), std::string::npos) << lostReason_;
  Pump(std::chrono::milliseconds(1500));
  EXPECT_EQ(lostCalls_, 1);
}

// A source ended while its session's create is under way (the stand-in
// holds its CreateSession): the create, which libportal cannot call back,
// closes what it brings when it answers, and frees its record. The kept
// token it handed over (which the portal spends there) is renewed first,
// so the next source still reads silently. Without a kept token there is
// nothing to renew, and nobody is asked. Where the portal dies before it
// answers, the abandoned session's record is freed all the same.
TEST_F(Portal, ASessionAbandonedDuringItsCreateClosesWhatItBrings) {
  const Undo release{[] { HoldCreate(false); }};
  struct Case {
    const char* What;
    bool TokenKept, PortalDies;
  };
  for (const Case& c : {Case{"with a kept token", true, false}, Case{"with none", false, false},
                        Case{"and its portal dies before it answers", false, true}}) {
    SCOPED_TRACE(c.What);
    const bool tokenKept = c.TokenKept;
    g_unlink(TokenPath().c_str());
    if (tokenKept) {
      auto first = Open();
      ASSERT_TRUE(WaitForFrame(*first)) << lostReason_;
    }
    ASSERT_EQ(ReadToken().empty(), !tokenKept);
    ASSERT_TRUE(PumpUntil([] { return Sessions().Open == 0; }, std::chrono::seconds(10)));
    ASSERT_EQ(plat::gtk::PortalSessionRecords(), 0u);
    Answer(0);  // dialogs counted from here
    const guint32 closed = Sessions().ClosedByClient;
    HoldCreate(true);
    auto source = Open();
    ASSERT_TRUE(WaitForHeldCreate());
    source.reset();
    EXPECT_EQ(plat::gtk::PortalSessionRecords(), 1u)
        << "the abandoned session waits for its create";
    if (c.PortalDies) {
      const pid_t portal = PortalProcess();
      ASSERT_GT(portal, 0);
      ASSERT_EQ(kill(portal, SIGTERM), 0);
      EXPECT_TRUE(PumpUntil([] { return plat::gtk::PortalSessionRecords() == 0; },
                            std::chrono::seconds(10)))
          << "the record of a create its dead portal never answers was not freed";
      EXPECT_TRUE(PumpUntil([] { return Sessions().CreatesHeld == 0; }, std::chrono::seconds(10)));
      EXPECT_EQ(Sessions().ClosedByClient, closed);
      EXPECT_EQ(Recorded()->Dialogs, 0u);
      continue;
    }
    HoldCreate(false);
    EXPECT_TRUE(PumpUntil([&] { return Sessions().ClosedByClient == closed + 1; },
                          std::chrono::seconds(20)))
        << "the abandoned create's session was not closed";
    EXPECT_TRUE(PumpUntil([] { return Sessions().Open == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(
        PumpUntil([] { return plat::gtk::PortalSessionRecords() == 0; }, std::chrono::seconds(5)))
        << "the abandoned session's record was not freed";
    EXPECT_EQ(Recorded()->Dialogs, 0u) << "the abandoned session asked the user";
    EXPECT_EQ(ReadToken().empty(), !tokenKept);
    if (!tokenKept) continue;
    auto next = Open();
    ASSERT_TRUE(WaitForFrame(*next)) << lostReason_;
    ColorValue pixel = 0;
    ASSERT_TRUE(next->Capture(400, 100, 1, 1, &pixel));
    EXPECT_EQ(pixel, Pixel(1, 161, 201));
    EXPECT_EQ(Recorded()->Dialogs, 0u) << "asked again: the abandoned create spent the token";
    EXPECT_EQ(lostCalls_, 0) << lostReason_;
    EXPECT_EQ(Sessions().Open, 1u);
    EXPECT_EQ(plat::gtk::PortalSessionRecords(), 1u);
  }
}

// The portal dies while a create is under way (the stand-in holds its
// CreateSession, and drops it when that portal leaves): the create, which
// would never be answered, is given up and its record freed; the next
// portal, started by D-Bus, is told the program's id before it is asked,
// asks once and is read.
TEST_F(Portal, APortalThatDiesDuringACreateIsGivenUpAndTheNextAsked) {
  const Undo release{[] { HoldCreate(false); }};
  BusCalls bus;
  HoldCreate(true);
  auto source = Open();
  ASSERT_TRUE(WaitForHeldCreate());
  EXPECT_EQ(plat::gtk::PortalSessionRecords(), 1u);
  const std::string first = PortalOwner();
  const pid_t portal = PortalProcess();
  ASSERT_GT(portal, 0);
  ASSERT_EQ(kill(portal, SIGTERM), 0);
  // The stand-in drops the dead portal's create, then holds the next one's.
  ASSERT_TRUE(PumpUntil([] { return Sessions().CreatesHeld == 0; }, std::chrono::seconds(20)));
  ASSERT_TRUE(WaitForHeldCreate()) << "the next portal was not asked";
  const std::string second = PortalOwner();
  EXPECT_NE(second, first);
  EXPECT_EQ(plat::gtk::PortalSessionRecords(), 1u)
      << "the create sent to the dead portal still holds its session's record";
  HoldCreate(false);
  ASSERT_TRUE(WaitForFrame(*source)) << lostReason_;
  ColorValue pixel = 0;
  ASSERT_TRUE(source->Capture(10, 20, 1, 1, &pixel));
  EXPECT_EQ(pixel, Pixel(0, 10, 20));
  EXPECT_EQ(Recorded()->Dialogs, 1u);
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
  EXPECT_TRUE(PumpUntil([] { return Sessions().Open == 1; }, std::chrono::seconds(10)))
      << "sessions open: " << Sessions().Open;
  EXPECT_EQ(plat::gtk::PortalSessionRecords(), 1u);

  // Each owner was told the program's id, at its own unique name, before
  // it was asked for a session: each create comes after its Register.
  std::vector<std::string> order;
  for (const BusCalls::Call& call : bus.Seen())
    order.push_back(call.Member == "Register" ? "Register " + call.Destination : call.Member);
  const std::vector<std::string> expected = {"Register " + first, "CreateSession",
                                             "Register " + second, "CreateSession"};
  EXPECT_EQ(order, expected);
}

// Monitors that change while the program runs. The X server (Xvfb, from
// with-portal.sh --xvfb) stands for XWayland: its RandR monitors are set
// as XWayland sets them, named after the outputs, either as the logical
// layout or in device pixels (one scale, 2, for all X programs, as KWin
// applies it when they "scale themselves").
//
// A is 320 x 240 at scale 2, B 320 x 240 at scale 1, C 200 x 160 at 1.5.
enum class XWayland { Logical, DevicePixels };

struct FakeMonitor {
  guint32 Id;
  int X, Y, Width, Height;  // logical
  int PixelWidth, PixelHeight;
};
constexpr FakeMonitor kA{0, 0, 0, 320, 240, 640, 480}, kB{1, 320, 0, 320, 240, 320, 240},
    kC{2, 640, 0, 200, 160, 300, 240};

FakeMonitor At(FakeMonitor m, int x, int y) {
  m.X = x;
  m.Y = y;
  return m;
}

class Monitors : public PortalTest, public ::testing::WithParamInterface<XWayland> {
 protected:
  static void SetUpTestSuite() {
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr)) << "no X server: run with with-portal.sh --xvfb";
  }

  void SetUp() override {
    g_unlink(TokenPath().c_str());
    CallControl("SetAnswer", g_variant_new("(u)", 0u));
    CallControl("SetChoice", g_variant_new("(s)", "all"));
    CallControl("SetPositions", g_variant_new("(b)", TRUE));
    Hold(false);
    Lay({kA, kB});
  }

  // A token kept from an earlier run that shared A and B; the dialogs are
  // counted from here.
  void KeepToken() {
    {
      auto earlier = OpenFollowing();
      ASSERT_TRUE(WaitFor(*earlier, 330, 20, Pixel(1, 10, 20))) << lostReason_;
    }
    ASSERT_FALSE(ReadToken().empty());
    CallControl("SetAnswer", g_variant_new("(u)", 0u));
  }

  // Until the one session read is the only one the stand-in has open.
  static bool WaitForOneSessionOpen() {
    return PumpUntil([] { return Sessions().Open == 1; }, std::chrono::seconds(10));
  }

  // Root pixels per logical pixel.
  int Scale() const { return GetParam() == XWayland::DevicePixels ? 2 : 1; }

  // The desktop's monitors from now on, to the compositor (the stand-in)
  // and to XWayland (the X server's RandR monitors).
  void Lay(const std::vector<FakeMonitor>& monitors) {
    LayCompositor(monitors);
    LayX(monitors);
  }

  static void LayCompositor(const std::vector<FakeMonitor>& monitors) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(uiiiiii)"));
    for (const FakeMonitor& m : monitors)
      g_variant_builder_add(&list, "(uiiiiii)", m.Id, m.X, m.Y, m.Width, m.Height, m.PixelWidth,
                            m.PixelHeight);
    CallControl("SetMonitors", g_variant_new("(a(uiiiiii))", &list));
  }

  void LayX(const std::vector<FakeMonitor>& monitors) const {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const ::Window root = DefaultRootWindow(display);
    int count = 0;
    XRRMonitorInfo* old = XRRGetMonitors(display, root, False, &count);
    for (int i = 0; i < count; ++i)
      if (!old[i].automatic) XRRDeleteMonitor(display, root, old[i].name);
    XRRFreeMonitors(old);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    bool first = true;
    for (const FakeMonitor& m : monitors) {
      // The first takes the X server's one output, so it stands in its place.
      XRRMonitorInfo* info = XRRAllocateMonitor(display, first ? 1 : 0);
      const std::string name = "XWAYLAND" + std::to_string(m.Id);
      info->name = XInternAtom(display, name.c_str(), False);
      info->x = m.X * Scale();
      info->y = m.Y * Scale();
      info->width = m.Width * Scale();
      info->height = m.Height * Scale();
      info->mwidth = info->width / 4;
      info->mheight = info->height / 4;
      if (first) info->outputs[0] = resources->outputs[0];
      XRRSetMonitor(display, root, info);
      XRRFreeMonitors(info);
      first = false;
    }
    XRRFreeScreenResources(resources);
    XSync(display, False);
  }

  // The pixel read at the logical point (x, y): the last of its root
  // pixels, which a root pixel's own place and its logical pixel's centre
  // both put in the same buffer pixel.
  ColorValue Read(plat::gtk::PixelSource& source, int x, int y) const {
    ColorValue pixel = kPixelReadFailure;
    const int last = Scale() - 1;
    if (!source.Capture(x * Scale() + last, y * Scale() + last, 1, 1, &pixel))
      return kPixelReadFailure;
    return pixel;
  }

  bool WaitFor(plat::gtk::PixelSource& source, int x, int y, ColorValue expected) const {
    return PumpUntil([&] { return Read(source, x, y) == expected; }, std::chrono::seconds(20));
  }

  std::unique_ptr<plat::gtk::PixelSource> OpenFollowing() {
    auto source = plat::gtk::OpenPortalSource(
        [this](const plat::gtk::PortalStop& stop) {
          ++lostCalls_;
          lostReason_ = stop.Reason;
        },
        [this](const std::vector<plat::gtk::RootMonitor>& monitors) {
          notShared_.push_back(monitors);
        });
    EXPECT_NE(source, nullptr);
    return source;
  }

  static guint32 Starts() {
    guint32 starts = 0;
    if (GVariant* reply = CallBackend("Starts", nullptr)) {
      g_variant_get(reply, "(u)", &starts);
      g_variant_unref(reply);
    }
    return starts;
  }

  std::vector<std::vector<plat::gtk::RootMonitor>> notShared_;
};

// Only A shared: its points read its own pixels, under its centre (scale
// 2: the second of each pair), wherever XWayland puts it; B's read nothing.
TEST_P(Monitors, PartOfTheMonitorsShared) {
  CallControl("SetChoice", g_variant_new("(s)", "0"));
  auto source = OpenFollowing();
  ASSERT_TRUE(WaitFor(*source, 150, 100, Pixel(0, 301, 201))) << lostReason_;
  EXPECT_EQ(Read(*source, 319, 239), Pixel(0, 639, 479));
  EXPECT_EQ(Read(*source, 330, 20), kPixelReadFailure) << "B is not shared";
  EXPECT_EQ(Recorded()->Dialogs, 1u);
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
}

// One stream of the whole workspace (at scale 1: each logical pixel one of
// its pixels). A monitor that arrives is in it once the session is
// reopened with the kept token: nobody is asked.
TEST_P(Monitors, TheWholeWorkspaceAsOneStream) {
  CallControl("SetChoice", g_variant_new("(s)", "workspace"));
  auto source = OpenFollowing();
  // A's pixel (300, 200) is shown at the workspace's (150, 100).
  ASSERT_TRUE(WaitFor(*source, 150, 100, Pixel(0, 300, 200))) << lostReason_;
  EXPECT_EQ(Read(*source, 330, 20), Pixel(1, 10, 20));
  Lay({kA, kB, kC});
  source->LayoutChanged();
  // C's pixel (90, 75) is its logical (60, 50).
  EXPECT_TRUE(WaitFor(*source, 700, 50, Pixel(2, 90, 75))) << lostReason_;
  EXPECT_EQ(Read(*source, 150, 100), Pixel(0, 300, 200));
  EXPECT_EQ(Recorded()->Dialogs, 1u) << "asked again though the workspace shows C";
  EXPECT_TRUE(notShared_.empty());
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
}

// B moves down: it is read where it now is at once, with no new session.
TEST_P(Monitors, AMonitorThatMovesIsReadWhereItIs) {
  auto source = OpenFollowing();
  ASSERT_TRUE(WaitFor(*source, 330, 20, Pixel(1, 10, 20))) << lostReason_;
  const guint32 starts = Starts();
  Lay({kA, At(kB, 320, 100)});
  source->LayoutChanged();
  EXPECT_EQ(Read(*source, 330, 120), Pixel(1, 10, 20));
  EXPECT_EQ(Read(*source, 330, 20), kPixelReadFailure) << "where B was";
  EXPECT_EQ(Read(*source, 150, 100), Pixel(0, 301, 201));
  Pump(std::chrono::milliseconds(1500));
  EXPECT_EQ(Read(*source, 330, 120), Pixel(1, 10, 20));
  EXPECT_EQ(Starts(), starts) << "a new session for a move";
  EXPECT_EQ(Recorded()->Dialogs, 1u);
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
}

// A is unplugged and the others close up to the left; its stream ends
// before XWayland says so, as a compositor does it. The others are read
// where they now are, nobody is asked (the kept permission names A, which
// is missing) and nobody is told. Plugged back, A is read again through
// the kept permission, silently.
TEST_P(Monitors, AMonitorThatGoesAwayIsDroppedAndTheOthersReadOn) {
  Lay({kA, kB, kC});
  auto source = OpenFollowing();
  ASSERT_TRUE(WaitFor(*source, 641, 1, Pixel(2, 2, 2))) << lostReason_;
  const guint32 starts = Starts();
  LayCompositor({At(kB, 0, 0), At(kC, 320, 0)});
  Pump(std::chrono::milliseconds(300));
  LayX({At(kB, 0, 0), At(kC, 320, 0)});
  source->LayoutChanged();
  EXPECT_TRUE(WaitFor(*source, 10, 20, Pixel(1, 10, 20))) << lostReason_;
  EXPECT_EQ(Read(*source, 321, 1), Pixel(2, 2, 2));
  EXPECT_EQ(Read(*source, 641, 1), kPixelReadFailure) << "where C was";
  Pump(std::chrono::milliseconds(2500));
  EXPECT_EQ(Read(*source, 10, 20), Pixel(1, 10, 20));
  EXPECT_EQ(Recorded()->Dialogs, 1u) << "asked again for what was already shared";
  EXPECT_EQ(Starts(), starts) << "a new session for a removal";
  EXPECT_EQ(lostCalls_, 0) << lostReason_;

  Lay({kA, kB, kC});
  source->LayoutChanged();
  // A new session: each stream's first frame comes in its own time.
  EXPECT_TRUE(WaitFor(*source, 150, 100, Pixel(0, 301, 201))) << lostReason_;
  EXPECT_TRUE(WaitFor(*source, 641, 1, Pixel(2, 2, 2))) << lostReason_;
  EXPECT_EQ(Recorded()->Dialogs, 1u) << "asked for a monitor the permission names";
  EXPECT_TRUE(notShared_.empty());
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
}

// C arrives, which the kept permission does not name, at each moment of a
// session's life. Whenever it comes, it is one question, asked once the
// session stands, and what is read goes on meanwhile; declined, it is said
// once; gone again before the question, it is neither asked for nor named.
enum class Arrives {
  WhileRead,       // held: the question (or the silent look for it) is open
  DuringRestore,   // the start restoring the kept token is held
  DuringFirstAsk,  // the first start's dialog is open (no token yet)
  DuringReopen,    // a lost stream's silent reopening is held
  AndLeavesAgain,  // plugged in and out while its silent look is held
};

struct ArrivalCase {
  const char* What;
  Arrives When;
  bool TokenKept;   // when C arrives
  guint32 Answer;   // to the dialogs from then on: 0 share, 1 decline
  guint32 Dialogs;  // counted from the start of the case, or the kept token
  bool ReadsC;
};

const ArrivalCase kArrivals[] = {
    {"while read: shared", Arrives::WhileRead, true, 0, 1, true},
    {"while read: declined, with a kept token", Arrives::WhileRead, true, 1, 1, false},
    {"while read: declined, with no kept token", Arrives::WhileRead, false, 1, 1, false},
    {"during the restore at start", Arrives::DuringRestore, true, 0, 1, true},
    {"during the first start's question", Arrives::DuringFirstAsk, false, 0, 2, true},
    {"during the silent reopen", Arrives::DuringReopen, true, 0, 1, true},
    {"and leaves again before the question", Arrives::AndLeavesAgain, true, 0, 0, false},
};

TEST_P(Monitors, AMonitorThatArrivesIsOneQuestionWhateverIsUnderWay) {
  for (const ArrivalCase& c : kArrivals) {
    SCOPED_TRACE(c.What);
    SetUp();
    lostCalls_ = 0;
    notShared_.clear();
    std::unique_ptr<plat::gtk::PixelSource> source;
    const auto plugC = [&] {
      Lay({kA, kB, kC});
      if (source) source->LayoutChanged();
    };
    switch (c.When) {
      case Arrives::WhileRead:
      case Arrives::AndLeavesAgain:
        source = OpenFollowing();
        ASSERT_TRUE(WaitFor(*source, 150, 100, Pixel(0, 301, 201))) << lostReason_;
        ASSERT_TRUE(WaitFor(*source, 330, 20, Pixel(1, 10, 20))) << lostReason_;
        if (!c.TokenKept) g_unlink(TokenPath().c_str());
        CallControl("SetAnswer", g_variant_new("(u)", c.Answer));
        Hold(true);
        plugC();
        ASSERT_TRUE(WaitForHeldStart());
        // Asking never stops what is read.
        EXPECT_EQ(Read(*source, 150, 100), Pixel(0, 301, 201)) << "A, during the question";
        EXPECT_EQ(Read(*source, 330, 20), Pixel(1, 10, 20)) << "B, during the question";
        if (c.When == Arrives::AndLeavesAgain) {
          Lay({kA, kB});
          source->LayoutChanged();
        }
        Hold(false);
        break;
      case Arrives::DuringRestore:
      case Arrives::DuringFirstAsk:
        if (c.When == Arrives::DuringRestore)
          KeepToken();
        else
          CallControl("SetAnswer", g_variant_new("(u)", c.Answer));
        Hold(true);
        source = OpenFollowing();
        ASSERT_TRUE(WaitForHeldStart());
        plugC();
        Hold(false);
        break;
      case Arrives::DuringReopen:
        source = OpenFollowing();
        ASSERT_TRUE(WaitFor(*source, 150, 100, Pixel(0, 301, 201))) << lostReason_;
        ASSERT_TRUE(WaitFor(*source, 330, 20, Pixel(1, 10, 20))) << lostReason_;
        CallControl("SetAnswer", g_variant_new("(u)", c.Answer));
        Hold(true);
        CallControl("EndSessions", nullptr);
        ASSERT_TRUE(WaitForHeldStart());
        plugC();
        Hold(false);
        break;
    }
    if (c.ReadsC) {
      EXPECT_TRUE(WaitFor(*source, 641, 1, Pixel(2, 2, 2))) << lostReason_;
    }
    EXPECT_TRUE(WaitFor(*source, 150, 100, Pixel(0, 301, 201))) << lostReason_;
    EXPECT_TRUE(WaitFor(*source, 330, 20, Pixel(1, 10, 20))) << lostReason_;
    if (c.Answer != 0) {
      ASSERT_TRUE(PumpUntil([&] { return !notShared_.empty(); }, std::chrono::seconds(20)));
    }
    Pump(std::chrono::milliseconds(2500));
    if (!c.ReadsC) {
      EXPECT_EQ(Read(*source, 641, 1), kPixelReadFailure);
    }
    EXPECT_EQ(Recorded()->Dialogs, c.Dialogs);
    EXPECT_EQ(lostCalls_, 0) << "told the screen is lost: " << lostReason_;
    if (c.Answer == 0) {
      EXPECT_TRUE(notShared_.empty()) << "said not shared: " << notShared_[0][0].Name;
    } else {
      ASSERT_EQ(notShared_.size(), 1u) << "said once";
      ASSERT_EQ(notShared_[0].size(), 1u);
      EXPECT_EQ(notShared_[0][0].Name, "XWAYLAND2");
      const std::string message = plat::gtk::NotSharedMessage(notShared_[0]);
      const std::string place = "位置 " + std::to_string(640 * Scale()) + ", 0、" +
                                std::to_string(200 * Scale()) + " × " +
                                std::to_string(160 * Scale());
      EXPECT_NE(message.find("XWAYLAND2 (" + place + ")"), std::string::npos) << message;
      EXPECT_NE(message.find(TokenPath()), std::string::npos) << message;
    }
    EXPECT_TRUE(WaitForOneSessionOpen()) << "sessions open: " << Sessions().Open;
    // The record stands: B moved afterwards is read where it is, with no
    // new question.
    const bool withC = c.When != Arrives::AndLeavesAgain;
    if (withC)
      Lay({kA, At(kB, 320, 300), kC});
    else
      Lay({kA, At(kB, 320, 300)});
    source->LayoutChanged();
    EXPECT_EQ(Read(*source, 330, 320), Pixel(1, 10, 20)) << "B, moved";
    Pump(std::chrono::milliseconds(500));
    EXPECT_EQ(Recorded()->Dialogs, c.Dialogs) << "asked again after B moved";
    source.reset();
    Pump(std::chrono::milliseconds(200));
  }
}

// Streams whose answer gives no position are paired with the X monitors by
// size where only one pairing fits; a stream that could be either of two
// monitors is read nowhere rather than answering for the other's area. The
// last row is what KWin sends at scale 2 where X programs scale
// themselves: one output of 512 x 384 logical pixels with 1024 x 768
// buffers, over a root of 1024 x 768 device pixels.
struct PositionlessCase {
  const char* What;
  std::vector<FakeMonitor> Monitors;
  struct Point {
    int X, Y;
    ColorValue Expected;
  };
  std::vector<Point> Reads;  // the first is read once the frames come
};

constexpr FakeMonitor kK{0, 0, 0, 512, 384, 1024, 768};

TEST_P(Monitors, StreamsWithoutPositionsArePairedBySizeOrNotRead) {
  const PositionlessCase cases[] = {
      {"each of a size of its own",
       {kA, At(kC, 320, 0)},
       {{321, 1, Pixel(2, 2, 2)}, {150, 100, Pixel(0, 301, 201)}, {519, 159, Pixel(2, 299, 239)}}},
      {"two of one size beside one of its own, the second listed first",
       {kB, At(kA, 0, 0), kC},
       {{641, 1, Pixel(2, 2, 2)}, {150, 100, kPixelReadFailure}, {330, 20, kPixelReadFailure}}},
      {"one output at scale 2 with device-size buffers",
       {kK},
       {{350, 250, Pixel(0, 701, 501)},
        {0, 0, Pixel(0, 1, 1)},
        {511, 383, Pixel(0, 1023, 767)},
        {512, 10, kPixelReadFailure}}},
  };
  for (const PositionlessCase& c : cases) {
    SCOPED_TRACE(c.What);
    SetUp();
    lostCalls_ = 0;
    CallControl("SetPositions", g_variant_new("(b)", FALSE));
    Lay(c.Monitors);
    auto source = OpenFollowing();
    ASSERT_TRUE(WaitFor(*source, c.Reads[0].X, c.Reads[0].Y, c.Reads[0].Expected)) << lostReason_;
    Pump(std::chrono::milliseconds(300));  // every stream's first frame
    for (const auto& point : c.Reads)
      EXPECT_EQ(Read(*source, point.X, point.Y), point.Expected) << point.X << ", " << point.Y;
    EXPECT_EQ(Recorded()->Dialogs, 1u);
    EXPECT_EQ(lostCalls_, 0) << lostReason_;
  }
}

// The portal dies while the kept token is restored at start: the next one
// (started by D-Bus when the program asks) is asked again, and the dead
// one's session does not stay open. A token serves once, and the dead
// portal spent it: the next one asks the user once.
TEST_P(Monitors, APortalRestartedDuringAStartIsAskedAgain) {
  KeepToken();
  Hold(true);
  auto source = OpenFollowing();
  ASSERT_TRUE(WaitForHeldStart());
  const pid_t portal = PortalProcess();
  ASSERT_GT(portal, 0);
  ASSERT_EQ(kill(portal, SIGTERM), 0);
  // The stand-in drops the dead portal's start, then holds the next one's.
  ASSERT_TRUE(PumpUntil([] { return Sessions().Held == 0; }, std::chrono::seconds(20)));
  ASSERT_TRUE(WaitForHeldStart()) << "the next portal was not asked";
  EXPECT_NE(PortalProcess(), portal);
  Hold(false);
  EXPECT_TRUE(WaitFor(*source, 150, 100, Pixel(0, 301, 201))) << lostReason_;
  EXPECT_TRUE(WaitFor(*source, 330, 20, Pixel(1, 10, 20))) << lostReason_;
  EXPECT_EQ(Recorded()->Dialogs, 1u);
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
  EXPECT_TRUE(WaitForOneSessionOpen()) << "sessions open: " << Sessions().Open;
  EXPECT_EQ(plat::gtk::PortalSessionRecords(), 1u) << "the dead portal's start kept its record";
}

INSTANTIATE_TEST_SUITE_P(XWayland, Monitors,
                         ::testing::Values(XWayland::Logical, XWayland::DevicePixels),
                         [](const ::testing::TestParamInfo<XWayland>& param) {
                           return param.param == XWayland::Logical ? "Logical" : "DevicePixels";
                         });

using Compositor = PortalTest;

// mutter's one output is 640 x 480 at (0, 0); the picture client covers it,
// white left of x = 320 and the patch from there on.
TEST_F(Compositor, ReadsAnotherClientsPictureWithTheKeptPermission) {
  constexpr ColorValue kWhite = 0x00FFFFFF, kPatch = 0x004A4A94;
  const std::string kept = ReadToken();
  ASSERT_TRUE(g_uuid_string_is_valid(kept.c_str())) << "with-portal.sh keeps one";
  auto source = Open();
  ASSERT_NE(source, nullptr);
  // No dialog can be answered here: frames come only if the token served.
  ASSERT_TRUE(PumpUntil(
      [&] {
        ColorValue pixel = 0;
        return source->Capture(400, 100, 1, 1, &pixel) && pixel == kPatch;
      },
      std::chrono::seconds(30)))
      << lostReason_;
  std::vector<ColorValue> strip(4);
  ASSERT_TRUE(source->Capture(318, 240, 4, 1, strip.data()));
  EXPECT_EQ(strip, (std::vector<ColorValue>{kWhite, kWhite, kPatch, kPatch}));
  ColorValue pixel = 0;
  ASSERT_TRUE(source->Capture(639, 479, 1, 1, &pixel));
  EXPECT_EQ(pixel, kPatch);
  ASSERT_TRUE(source->Capture(640, 10, 1, 1, &pixel));
  EXPECT_EQ(pixel, kPixelReadFailure);
  EXPECT_TRUE(g_uuid_string_is_valid(ReadToken().c_str()));
  EXPECT_EQ(lostCalls_, 0) << lostReason_;
}

}  // namespace
