// A stand-in ScreenCast backend for the desktop portal, for tests.
//
// The real xdg-desktop-portal talks to it as it would to a desktop's own
// backend (org.freedesktop.impl.portal.ScreenCast). It serves three
// monitors of known pictures as PipeWire video streams, at scales 1, 2 and
// 1.5, and records what it was asked. A test steers and reads it through
// io.github.colorprobe.TestScreenCast:
//   SetAnswer(u)   what the next permission dialog answers (0 allow, 1 refuse)
//   SetChoice(s)   what the user picks in it: "all" (each monitor its own
//                  stream, the default), "workspace" (one stream of the
//                  whole layout, at scale 1), or monitor ids ("0,2")
//   EndSessions()  closes every session as a compositor would, streams too
//   Shift(i)       moves every monitor i px to the right, for sessions
//                  started from now on (a rearranged desktop)
//   SetMonitors(a(uiiiiii))  the monitors from now on: id, logical x, y,
//                  width, height, and the buffer's width and height; the
//                  streams of a monitor left out end (it was unplugged)
//   SetPositions(b)  whether the streams' answers give their positions
//                  (optional in the portal's answer; some compositors leave
//                  them out)
//   Hold(b)        while true, each Start waits, as a dialog the user has
//                  not answered yet or a slow compositor does: what it
//                  answers is settled when it comes, and sent on release
//   HoldCreate(b)  while true, each CreateSession waits, as a compositor
//                  slow to make a session does; answered on release, or
//                  dropped when the portal that asked leaves the bus
//   Record() -> (u dialogs, a{sv} last SelectSources options, u max rate num, u denom)
//   Starts() -> u  how many sessions were started
//   Sessions() -> (u open, u held, u creates held, u closed by the client)
//                  the sessions open now (those of a portal that left the
//                  bus are closed, as a compositor does), the Starts and
//                  the CreateSessions waiting, and how many sessions the
//                  client closed (Session.Close through the portal) so far
//
// As a desktop's backend does, the permission it keeps names the monitors
// shared: restoring it while one of them is missing asks the user again,
// and a monitor added later is not in it.
//
// Each monitor's pixel (x, y) in its own buffer is red = x % 256,
// green = y % 256, blue = 64 * (monitor id + 1) + x / 256. The whole
// workspace shows each monitor's pixels where the monitor lies, and black
// elsewhere.
#include <gio/gio.h>
#include <glib-unix.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kBusName[] = "org.freedesktop.impl.portal.desktop.colorprobetest";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kControlPath[] = "/io/github/colorprobe/Test";

struct Monitor {
  guint32 Id;
  int X, Y, Width, Height;  // logical
  int PixelWidth, PixelHeight;
};
std::vector<Monitor> monitors = {
    {0, 0, 0, 320, 240, 320, 240},
    {1, 320, 0, 320, 240, 640, 480},
    {2, 640, 0, 200, 160, 300, 240},
};

const char kIntrospection[] = R"xml(
<node>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="io.github.colorprobe.TestScreenCast">
    <method name="SetAnswer"><arg type="u" name="response" direction="in"/></method>
    <method name="EndSessions"/>
    <method name="Shift"><arg type="i" name="by" direction="in"/></method>
    <method name="SetChoice"><arg type="s" name="choice" direction="in"/></method>
    <method name="SetMonitors"><arg type="a(uiiiiii)" name="monitors" direction="in"/></method>
    <method name="Starts"><arg type="u" name="starts" direction="out"/></method>
    <method name="SetPositions"><arg type="b" name="given" direction="in"/></method>
    <method name="Hold"><arg type="b" name="held" direction="in"/></method>
    <method name="HoldCreate"><arg type="b" name="held" direction="in"/></method>
    <method name="Sessions">
      <arg type="u" name="open" direction="out"/>
      <arg type="u" name="held" direction="out"/>
      <arg type="u" name="creates_held" direction="out"/>
      <arg type="u" name="closed_by_client" direction="out"/>
    </method>
    <method name="Record">
      <arg type="u" name="dialogs" direction="out"/>
      <arg type="a{sv}" name="select_options" direction="out"/>
      <arg type="u" name="max_rate_num" direction="out"/>
      <arg type="u" name="max_rate_denom" direction="out"/>
    </method>
  </interface>
</node>)xml";

GDBusNodeInfo* introspection;
GDBusConnection* bus;
pw_thread_loop* loop;
pw_core* core;

guint32 answer = 0;
guint32 dialogs = 0;
guint32 starts = 0;
std::string choice = "all";
bool positions = true;
bool hold = false;
bool holdCreate = false;
guint32 closedByClient = 0;
GVariant* lastSelect;
spa_fraction maxRate{0, 1};  // under the loop's lock

// One monitor's stream, or the whole workspace's: a driver that sends its
// picture on a timer.
struct Stream {
  Monitor Screen;                // for the workspace: its box, at scale 1
  std::vector<Monitor> Showing;  // the monitors in the picture (one, or all)
  pw_stream* Handle = nullptr;
  spa_hook Listener{};
  spa_source* Timer = nullptr;
};

struct Session {
  std::string Path;
  std::string Owner;  // the portal's unique name on the bus
  guint Registration = 0;
  GVariant* Options = nullptr;
  std::vector<std::unique_ptr<Stream>> Streams;
};
std::map<std::string, std::unique_ptr<Session>> sessions;

void OnProcess(void* data) {
  auto* stream = static_cast<Stream*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream->Handle);
  if (!buffer) return;
  spa_data& plane = buffer->buffer->datas[0];
  if (!plane.data) {
    pw_stream_queue_buffer(stream->Handle, buffer);
    return;
  }
  const Monitor& screen = stream->Screen;
  const int stride = screen.PixelWidth * 4;
  for (int y = 0; y < screen.PixelHeight; ++y) {
    auto* row = static_cast<std::uint8_t*>(plane.data) + y * stride;
    for (int x = 0; x < screen.PixelWidth; ++x) {
      // The monitor's own pixel under this one.
      const Monitor* shown = nullptr;
      int mx = x, my = y;
      if (stream->Showing.size() == 1) {
        shown = &stream->Showing.front();
      } else {
        const int lx = screen.X + x, ly = screen.Y + y;
        for (const Monitor& m : stream->Showing)
          if (lx >= m.X && ly >= m.Y && lx < m.X + m.Width && ly < m.Y + m.Height) {
            shown = &m;
            mx = (lx - m.X) * m.PixelWidth / m.Width;
            my = (ly - m.Y) * m.PixelHeight / m.Height;
            break;
          }
      }
      const bool on = shown != nullptr;
      row[x * 4 + 0] = on ? static_cast<std::uint8_t>(64 * (shown->Id + 1) + mx / 256) : 0;  // B
      row[x * 4 + 1] = on ? static_cast<std::uint8_t>(my % 256) : 0;                         // G
      row[x * 4 + 2] = on ? static_cast<std::uint8_t>(mx % 256) : 0;                         // R
      row[x * 4 + 3] = 255;
    }
  }
  plane.chunk->offset = 0;
  plane.chunk->stride = stride;
  plane.chunk->size = static_cast<std::uint32_t>(stride * screen.PixelHeight);
  pw_stream_queue_buffer(stream->Handle, buffer);
}

void OnTimer(void* data, std::uint64_t) {
  pw_stream_trigger_process(static_cast<Stream*>(data)->Handle);
}

void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto* stream = static_cast<Stream*>(data);
  if (!param || id != SPA_PARAM_Format) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  maxRate = info.max_framerate;
  std::fprintf(stderr, "fake-screencast: stream of %zu monitor(s) negotiated %ux%u at most %u/%u\n",
               stream->Showing.size(), info.size.width, info.size.height, info.max_framerate.num,
               info.max_framerate.denom);
  const Monitor& screen = stream->Screen;
  std::uint8_t buffer[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(screen.PixelWidth * 4 * screen.PixelHeight),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(screen.PixelWidth * 4)))};
  pw_stream_update_params(stream->Handle, params, 1);
  // Frames at the negotiated rate, or 10 a second without a cap.
  const std::uint64_t period =
      info.max_framerate.num > 0 ? 1000000000ull * info.max_framerate.denom / info.max_framerate.num
                                 : 100000000ull;
  timespec value{0, 1000000}, interval{static_cast<time_t>(period / 1000000000ull),
                                       static_cast<long>(period % 1000000000ull)};
  pw_loop_update_timer(pw_thread_loop_get_loop(loop), stream->Timer, &value, &interval, false);
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.param_changed = OnParamChanged;
  events.process = OnProcess;
  return events;
}();

// Under the loop's lock. One monitor's stream, or the workspace's.
std::unique_ptr<Stream> NewStream(const std::vector<Monitor>& showing) {
  auto stream = std::make_unique<Stream>();
  stream->Showing = showing;
  if (showing.size() == 1) {
    stream->Screen = showing.front();
  } else {
    int x0 = showing.front().X, y0 = showing.front().Y, x1 = x0, y1 = y0;
    for (const Monitor& m : showing) {
      x0 = std::min(x0, m.X);
      y0 = std::min(y0, m.Y);
      x1 = std::max(x1, m.X + m.Width);
      y1 = std::max(y1, m.Y + m.Height);
    }
    stream->Screen = {0, x0, y0, x1 - x0, y1 - y0, x1 - x0, y1 - y0};
  }
  stream->Handle = pw_stream_new(
      core, "fake monitor",
      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  pw_stream_add_listener(stream->Handle, &stream->Listener, &kStreamEvents, stream.get());
  stream->Timer = pw_loop_add_timer(pw_thread_loop_get_loop(loop), OnTimer, stream.get());
  spa_rectangle size{static_cast<std::uint32_t>(stream->Screen.PixelWidth),
                     static_cast<std::uint32_t>(stream->Screen.PixelHeight)};
  // A compositor's offer: a variable rate with a cap the client may lower.
  spa_fraction variable{0, 1}, rate{30, 1}, least{1, 1}, most{60, 1};
  std::uint8_t buffer[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &least, &most)))};
  pw_stream_connect(
      stream->Handle, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  return stream;
}

// Under the loop's lock.
void DestroyStream(Stream& stream) {
  pw_loop_destroy_source(pw_thread_loop_get_loop(loop), stream.Timer);
  pw_stream_destroy(stream.Handle);
}

void DestroyStreams(Session& session) {
  pw_thread_loop_lock(loop);
  for (auto& stream : session.Streams) DestroyStream(*stream);
  session.Streams.clear();
  pw_thread_loop_unlock(loop);
}

const Monitor* FindMonitor(guint32 id) {
  for (const Monitor& m : monitors)
    if (m.Id == id) return &m;
  return nullptr;
}

// What the kept permission names: "workspace", or the monitors' ids.
std::vector<Monitor> Chosen(const std::string& what, bool* missing) {
  *missing = false;
  if (what == "all" || what == "workspace") return monitors;
  std::vector<Monitor> chosen;
  std::stringstream ids(what);
  std::string id;
  while (std::getline(ids, id, ',')) {
    if (const Monitor* m = FindMonitor(static_cast<guint32>(std::stoul(id))))
      chosen.push_back(*m);
    else
      *missing = true;
  }
  return chosen;
}

void CloseSession(const std::string& path, bool tell) {
  auto found = sessions.find(path);
  if (found == sessions.end()) return;
  Session& session = *found->second;
  DestroyStreams(session);
  if (tell)
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "org.freedesktop.impl.portal.Session",
                                  "Closed", nullptr, nullptr);
  g_dbus_connection_unregister_object(bus, session.Registration);
  if (session.Options) g_variant_unref(session.Options);
  sessions.erase(found);
}

GVariant* EmptyResults(guint32 response) {
  return g_variant_new("(u@a{sv})", response,
                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

// Start answers once every stream has its node in PipeWire.
struct PendingStart {
  GDBusMethodInvocation* Invocation;
  std::string Path;
  guint32 PersistMode;
  std::string Kept;  // what the permission names
};

gboolean FinishStart(gpointer data) {
  auto* pending = static_cast<PendingStart*>(data);
  auto found = sessions.find(pending->Path);
  if (found == sessions.end()) {
    g_dbus_method_invocation_return_value(pending->Invocation, EmptyResults(2));
    delete pending;
    return G_SOURCE_REMOVE;
  }
  std::vector<std::uint32_t> nodes;
  std::vector<Monitor> boxes;
  pw_thread_loop_lock(loop);
  for (auto& stream : found->second->Streams) {
    nodes.push_back(pw_stream_get_node_id(stream->Handle));
    boxes.push_back(stream->Screen);
  }
  pw_thread_loop_unlock(loop);
  for (std::uint32_t node : nodes)
    if (node == SPA_ID_INVALID) return G_SOURCE_CONTINUE;

  GVariantBuilder streams;
  g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    if (positions)
      g_variant_builder_add(&properties, "{sv}", "position",
                            g_variant_new("(ii)", boxes[i].X, boxes[i].Y));
    g_variant_builder_add(&properties, "{sv}", "size",
                          g_variant_new("(ii)", boxes[i].Width, boxes[i].Height));
    g_variant_builder_add(&properties, "{sv}", "source_type", g_variant_new_uint32(1));
    g_variant_builder_add(&streams, "(ua{sv})", nodes[i], &properties);
  }
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
  g_variant_builder_add(&results, "{sv}", "persist_mode",
                        g_variant_new_uint32(pending->PersistMode));
  g_variant_builder_add(
      &results, "{sv}", "restore_data",
      g_variant_new("(suv)", "colorprobe-test", 1u, g_variant_new_string(pending->Kept.c_str())));
  g_dbus_method_invocation_return_value(pending->Invocation,
                                        g_variant_new("(ua{sv})", 0u, &results));
  delete pending;
  return G_SOURCE_REMOVE;
}

// A Start whose answer is settled: sent at once, or when released.
struct SettledStart {
  GDBusMethodInvocation* Invocation;
  std::string Path;
  guint32 Response;  // 0: the streams of `Chosen` follow
  std::vector<Monitor> Chosen;
  std::string Kept;
};
std::vector<SettledStart> held;

// Held Starts of sessions that ended get the portal's "failed".
void DropHeld(const std::vector<std::string>& paths) {
  std::erase_if(held, [&](const SettledStart& start) {
    if (std::find(paths.begin(), paths.end(), start.Path) == paths.end()) return false;
    g_dbus_method_invocation_return_value(start.Invocation, EmptyResults(2));
    return true;
  });
}

void Answer(const SettledStart& start) {
  auto found = sessions.find(start.Path);
  if (found == sessions.end() || start.Response != 0) {
    g_dbus_method_invocation_return_value(start.Invocation,
                                          EmptyResults(start.Response ? start.Response : 2));
    return;
  }
  Session& session = *found->second;
  ++starts;
  guint32 persist = 0;
  g_variant_lookup(session.Options, "persist_mode", "u", &persist);
  pw_thread_loop_lock(loop);
  if (start.Kept == "workspace") {
    session.Streams.push_back(NewStream(start.Chosen));
  } else {
    for (const Monitor& m : start.Chosen) session.Streams.push_back(NewStream({m}));
  }
  pw_thread_loop_unlock(loop);
  g_timeout_add(10, FinishStart,
                new PendingStart{start.Invocation, start.Path, persist, start.Kept});
}

void Start(GDBusMethodInvocation* invocation, const char* path) {
  auto found = sessions.find(path);
  if (found == sessions.end()) {
    g_dbus_method_invocation_return_value(invocation, EmptyResults(2));
    return;
  }
  Session& session = *found->second;
  // The permission was kept when the portal hands back what we gave it; it
  // serves only while every monitor it names is there.
  GVariant* restore =
      g_variant_lookup_value(session.Options, "restore_data", G_VARIANT_TYPE("(suv)"));
  std::string kept;
  if (restore) {
    GVariant* data = nullptr;
    g_variant_get(restore, "(&suv)", nullptr, nullptr, &data);
    if (g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
      kept = g_variant_get_string(data, nullptr);
    g_variant_unref(data);
    g_variant_unref(restore);
  }
  bool missing = false;
  SettledStart start{invocation, path, 0, Chosen(kept, &missing), kept};
  const bool restored = !kept.empty() && !missing;
  std::fprintf(
      stderr, "fake-screencast: Start, %s%s\n",
      restored ? "restored"
               : (kept.empty() ? "asking the user" : "asking the user: a kept monitor is missing"),
      hold ? " (held)" : "");
  if (!restored) {
    // The dialog lists the monitors there now.
    ++dialogs;
    start.Response = answer;
    start.Kept = choice;
    start.Chosen = Chosen(choice, &missing);
    if (choice == "all") {
      start.Kept.clear();
      for (const Monitor& m : start.Chosen)
        start.Kept += (start.Kept.empty() ? "" : ",") + std::to_string(m.Id);
    }
  }
  if (hold)
    held.push_back(std::move(start));
  else
    Answer(start);
}

// A CreateSession waiting while creates are held.
struct HeldCreate {
  GDBusMethodInvocation* Invocation;
  std::string Path;
  std::string Owner;
};
std::vector<HeldCreate> heldCreates;

// A portal that leaves the bus leaves its sessions to the compositor, which
// closes them.
void WatchPortal(const std::string& owner) {
  static std::vector<std::string> watched;
  if (std::find(watched.begin(), watched.end(), owner) != watched.end()) return;
  watched.push_back(owner);
  g_bus_watch_name_on_connection(
      bus, owner.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const char* name, gpointer) {
        std::vector<std::string> paths;
        for (const auto& entry : sessions)
          if (entry.second->Owner == name) paths.push_back(entry.first);
        std::fprintf(stderr, "fake-screencast: the portal %s left; closing %zu session(s)\n", name,
                     paths.size());
        for (const auto& each : paths) CloseSession(each, false);
        DropHeld(paths);
        std::erase_if(heldCreates, [&](const HeldCreate& create) {
          if (create.Owner != name) return false;
          std::fprintf(stderr, "fake-screencast: dropping the held create of %s\n",
                       create.Path.c_str());
          g_dbus_method_invocation_return_value(create.Invocation, EmptyResults(2));
          return true;
        });
      },
      nullptr, nullptr);
}

void OnSessionCall(GDBusConnection*, const char*, const char* path, const char*, const char* method,
                   GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Close") == 0) {
    std::fprintf(stderr, "fake-screencast: session %s closed by the client\n", path);
    ++closedByClient;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    CloseSession(path, false);
    DropHeld({path});
  }
}

GVariant* OnSessionProperty(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GError**, gpointer) {
  return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kSessionVTable = {OnSessionCall, OnSessionProperty, nullptr, {}};

void Create(GDBusMethodInvocation* invocation, const std::string& path) {
  auto session = std::make_unique<Session>();
  session->Path = path;
  GError* error = nullptr;
  session->Registration = g_dbus_connection_register_object(
      bus, path.c_str(),
      g_dbus_node_info_lookup_interface(introspection, "org.freedesktop.impl.portal.Session"),
      &kSessionVTable, nullptr, nullptr, &error);
  if (!session->Registration) {
    g_dbus_method_invocation_return_gerror(invocation, error);
    g_error_free(error);
    return;
  }
  session->Owner = g_dbus_method_invocation_get_sender(invocation);
  WatchPortal(session->Owner);
  sessions[path] = std::move(session);
  g_dbus_method_invocation_return_value(invocation, EmptyResults(0));
}

void OnCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const char* handle = nullptr;
  const char* path = nullptr;
  if (std::strcmp(method, "CreateSession") == 0) {
    g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &path, nullptr, nullptr);
    if (!holdCreate) {
      Create(invocation, path);
      return;
    }
    const std::string owner = g_dbus_method_invocation_get_sender(invocation);
    std::fprintf(stderr, "fake-screencast: CreateSession %s held\n", path);
    heldCreates.push_back({invocation, path, owner});
    WatchPortal(owner);
  } else if (std::strcmp(method, "SelectSources") == 0) {
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &path, nullptr, &options);
    if (lastSelect) g_variant_unref(lastSelect);
    lastSelect = g_variant_ref(options);
    auto found = sessions.find(path);
    if (found == sessions.end()) {
      g_variant_unref(options);
      g_dbus_method_invocation_return_value(invocation, EmptyResults(2));
      return;
    }
    found->second->Options = options;
    g_dbus_method_invocation_return_value(invocation, EmptyResults(0));
  } else if (std::strcmp(method, "Start") == 0) {
    g_variant_get(parameters, "(&o&o&s&s@a{sv})", &handle, &path, nullptr, nullptr, nullptr);
    Start(invocation, path);
  } else if (std::strcmp(method, "SetAnswer") == 0) {
    g_variant_get(parameters, "(u)", &answer);
    dialogs = 0;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "EndSessions") == 0) {
    std::vector<std::string> paths;
    for (const auto& entry : sessions) paths.push_back(entry.first);
    for (const auto& each : paths) CloseSession(each, true);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "Shift") == 0) {
    gint32 by = 0;
    g_variant_get(parameters, "(i)", &by);
    for (Monitor& monitor : monitors) monitor.X += by;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "SetChoice") == 0) {
    const char* what = nullptr;
    g_variant_get(parameters, "(&s)", &what);
    choice = what;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "SetMonitors") == 0) {
    GVariantIter* iter = nullptr;
    g_variant_get(parameters, "(a(uiiiiii))", &iter);
    std::vector<Monitor> now;
    Monitor m{};
    while (g_variant_iter_next(iter, "(uiiiiii)", &m.Id, &m.X, &m.Y, &m.Width, &m.Height,
                               &m.PixelWidth, &m.PixelHeight))
      now.push_back(m);
    g_variant_iter_free(iter);
    monitors = now;
    // An unplugged monitor's streams end; a workspace stream goes on.
    pw_thread_loop_lock(loop);
    for (auto& entry : sessions) {
      auto& streams = entry.second->Streams;
      std::erase_if(streams, [](std::unique_ptr<Stream>& stream) {
        if (stream->Showing.size() != 1 || FindMonitor(stream->Showing.front().Id)) return false;
        std::fprintf(stderr, "fake-screencast: monitor %u unplugged, its stream ends\n",
                     stream->Showing.front().Id);
        DestroyStream(*stream);
        return true;
      });
    }
    pw_thread_loop_unlock(loop);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "SetPositions") == 0) {
    gboolean given = TRUE;
    g_variant_get(parameters, "(b)", &given);
    positions = given;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "Hold") == 0) {
    gboolean now = FALSE;
    g_variant_get(parameters, "(b)", &now);
    hold = now;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!hold) {
      const std::vector<SettledStart> released = std::move(held);
      held.clear();
      for (const SettledStart& start : released) Answer(start);
    }
  } else if (std::strcmp(method, "HoldCreate") == 0) {
    gboolean now = FALSE;
    g_variant_get(parameters, "(b)", &now);
    holdCreate = now;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!holdCreate) {
      const std::vector<HeldCreate> released = std::move(heldCreates);
      heldCreates.clear();
      for (const HeldCreate& create : released) Create(create.Invocation, create.Path);
    }
  } else if (std::strcmp(method, "Sessions") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(uuuu)", static_cast<guint32>(sessions.size()),
                                  static_cast<guint32>(held.size()),
                                  static_cast<guint32>(heldCreates.size()), closedByClient));
  } else if (std::strcmp(method, "Starts") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", starts));
  } else if (std::strcmp(method, "Record") == 0) {
    pw_thread_loop_lock(loop);
    const spa_fraction rate = maxRate;
    pw_thread_loop_unlock(loop);
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(u@a{sv}uu)", dialogs,
                      lastSelect ? g_variant_ref(lastSelect)
                                 : g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                      rate.num, rate.denom));
  }
}

GVariant* OnProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                     GError**, gpointer) {
  if (std::strcmp(name, "AvailableSourceTypes") == 0) return g_variant_new_uint32(1);
  if (std::strcmp(name, "AvailableCursorModes") == 0) return g_variant_new_uint32(1 | 2);
  return g_variant_new_uint32(4);
}

const GDBusInterfaceVTable kVTable = {OnCall, OnProperty, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  pw_init(&argc, &argv);
  loop = pw_thread_loop_new("fake-screencast", nullptr);
  pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
  pw_thread_loop_start(loop);
  pw_thread_loop_lock(loop);
  core = pw_context_connect(context, nullptr, 0);
  pw_thread_loop_unlock(loop);
  if (!core) {
    std::fprintf(stderr, "fake-screencast: no PipeWire\n");
    return 1;
  }

  GError* error = nullptr;
  introspection = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "fake-screencast: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_register_object(
      bus, kPath,
      g_dbus_node_info_lookup_interface(introspection, "org.freedesktop.impl.portal.ScreenCast"),
      &kVTable, nullptr, nullptr, nullptr);
  g_dbus_connection_register_object(
      bus, kControlPath,
      g_dbus_node_info_lookup_interface(introspection, "io.github.colorprobe.TestScreenCast"),
      &kVTable, nullptr, nullptr, nullptr);
  // Owned only once everything is in place, so whoever waits for the name
  // finds it working.
  GMainLoop* main = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const char*, gpointer data) {
        std::fprintf(stderr, "fake-screencast: could not own the name\n");
        g_main_loop_quit(static_cast<GMainLoop*>(data));
      },
      main, nullptr);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      main);
  g_main_loop_run(main);
  std::vector<std::string> paths;
  for (const auto& entry : sessions) paths.push_back(entry.first);
  for (const auto& each : paths) CloseSession(each, false);
  pw_thread_loop_stop(loop);
  pw_core_disconnect(core);
  pw_context_destroy(context);
  pw_thread_loop_destroy(loop);
  return 0;
}
