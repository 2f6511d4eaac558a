// Which source the screen is read from, chosen once at start and logged with
// the reason: a plain X server is read directly; under XWayland the X server
// holds only X programs' windows, so the pixels come from the compositor
// (screencopy) or, failing that, from the desktop's ScreenCast portal. With
// none of them the user is told once what is missing and what to do, and
// every read fails, so the window keeps running and finds nothing.
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/dialogs.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/screen/output_map.h"
#include "platform/gtk/screen/screen_sources.h"

namespace plat::gtk {

namespace {

constexpr const char* kNoSourceMessage =
    "この Wayland のデスクトップでは、画面を読み取る方法が見つかりませんでした。"
    "色は判定されません。\n\n"
    "見つからなかったもの: コンポジタの画面コピー (wlr-screencopy) と、"
    "画面共有のポータル (xdg-desktop-portal の ScreenCast)。\n\n"
    "対処: xdg-desktop-portal と、お使いのデスクトップのポータル "
    "(GNOME は xdg-desktop-portal-gnome、KDE Plasma は xdg-desktop-portal-kde) を"
    "インストールし、ログインし直してから colorprobe を起動してください。"
    "X11 のセッションでは、そのまま使えます。";

constexpr const char* kLostMessage =
    "画面の共有が許可されなかったか、途中で終わりました。色は判定されません。\n\n"
    "もう一度使うには、colorprobe を起動し直して画面の共有を許可してください。";

std::unique_ptr<PixelSource>& Current() {
  static std::unique_ptr<PixelSource> source;
  return source;
}

bool chosen = false;
bool lostShown = false;
std::string screencopyWhy;  // why the compositor's screencopy cannot serve

void Log(const std::string& line) { plat::WriteLog(line); }

// XWayland names its RandR outputs XWAYLAND0, XWAYLAND1...; newer versions
// also announce an extension of that name.
bool IsXWayland(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error)) return true;
  if (!XRRQueryExtension(display, &event, &error)) return false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, RootXWindow());
  if (!resources) return false;
  bool found = false;
  for (int i = 0; i < resources->noutput && !found; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (!info) continue;
    found = info->name && std::strncmp(info->name, "XWAYLAND", 8) == 0;
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(resources);
  return found;
}

void OnPortalStopped(const PortalStop& stop) {
  if (lostShown) return;
  lostShown = true;
  if (stop.Unavailable) {
    Log("cannot read the screen: the X server is XWayland, " + screencopyWhy + ", and " +
        stop.Reason + "; every read fails");
    ShowMessage(kNoSourceMessage);
    return;
  }
  Log("the ScreenCast portal stopped: " + stop.Reason + "; nothing more is read");
  ShowMessage(kLostMessage);
}

void OnNotShared(const std::vector<RootMonitor>& monitors) {
  std::string names;
  for (const RootMonitor& m : monitors) names += (names.empty() ? "" : ", ") + m.Name;
  Log("the ScreenCast portal: the user did not share " + names +
      ", which arrived while the program ran; it is not read, the others are");
  ShowMessage(NotSharedMessage(monitors));
}

}  // namespace

void ChooseScreenSource() {
  if (chosen) return;
  chosen = true;
  std::string why;
  if (!XServerIsXWayland()) {
    Current() = OpenX11Source(&why);
    if (Current())
      Log("reading the screen from the X server (a plain X server, not XWayland)");
    else
      Log("cannot read the screen: " + why);
    return;
  }
  Current() = OpenScreencopySource(&screencopyWhy);
  if (Current()) {
    Log("reading the screen through the compositor's screencopy (the X server is XWayland)");
    return;
  }
  Current() = OpenPortalSource(OnPortalStopped, OnNotShared);
  Log("reading the screen through the ScreenCast portal, once it answers (the X server is "
      "XWayland, and " +
      screencopyWhy + ")");
}

std::vector<RootMonitor> RootMonitors() {
  std::vector<RootMonitor> found;
  Display* display = XDisplay();
  int event = 0, error = 0;
  if (!display || !XRRQueryExtension(display, &event, &error)) return found;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, RootXWindow(), True, &count);
  for (int i = 0; monitors && i < count; ++i) {
    char* name = monitors[i].name ? XGetAtomName(display, monitors[i].name) : nullptr;
    found.push_back({name ? name : "monitor " + std::to_string(i + 1),
                     {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}});
    if (name) XFree(name);
  }
  if (monitors) XRRFreeMonitors(monitors);
  return found;
}

std::vector<LogicalBox> RootMonitorBoxes() {
  std::vector<LogicalBox> boxes;
  for (const RootMonitor& m : RootMonitors()) boxes.push_back(m.Box);
  return boxes;
}

std::string NotSharedMessage(const std::vector<RootMonitor>& monitors) {
  std::string which;
  for (const RootMonitor& m : monitors) {
    const LogicalBox& b = m.Box;
    which += "・" + m.Name + " (位置 " + std::to_string(b.X) + ", " + std::to_string(b.Y) + "、" +
             std::to_string(b.Width) + " × " + std::to_string(b.Height) + ")\n";
  }
  return "新しくつながった次の画面は、共有が許可されなかったため読み取られません。"
         "その上では色は判定されません。ほかの画面はそのまま読み取ります。\n\n" +
         which + "\nこの画面も読み取るには、colorprobe を終了し、" + ScreenCastTokenPath() +
         " を削除してから起動し直し、すべての画面の共有を許可してください。";
}

void ScreenLayoutChanged() {
  if (Current()) Current()->LayoutChanged();
}

bool XServerIsXWayland() {
  static const bool xwayland = XDisplay() && IsXWayland(XDisplay());
  return xwayland;
}

}  // namespace plat::gtk

namespace plat {

bool CaptureScreen(const ScreenArea& area, ColorValue* pixels) {
  if (gtk::XDisplay()) gtk::ChooseScreenSource();
  gtk::PixelSource* source = gtk::Current().get();
  if (source && source->Capture(area.Left, area.Top, area.Width, area.Height, pixels)) return true;
  if (source && source->ReadsPixelByPixel()) return false;
  // Nothing to read from, or a capture that failed: the whole area is a
  // failed read, never one request per pixel.
  std::fill(pixels, pixels + static_cast<std::size_t>(area.Width) * area.Height, kPixelReadFailure);
  return true;
}

const ColorValue* const* CaptureScreenRows(const ScreenArea& area) {
  if (gtk::XDisplay()) gtk::ChooseScreenSource();
  gtk::PixelSource* source = gtk::Current().get();
  return source ? source->CaptureRows(area.Left, area.Top, area.Width, area.Height) : nullptr;
}

ColorValue ReadScreenPixel(int x, int y) {
  if (gtk::XDisplay()) gtk::ChooseScreenSource();
  gtk::PixelSource* source = gtk::Current().get();
  return source ? source->ReadOne(x, y) : kPixelReadFailure;
}

}  // namespace plat
