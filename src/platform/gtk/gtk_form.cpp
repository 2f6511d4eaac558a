// Forms as undecorated GTK top-level windows that draw their own frame
// (gtk_frame.cpp) and their labels, with Pango, on one drawing area; mouse
// input on the client area turned into Win32-style messages, and timers on
// the GLib main loop.
//
// The X window is the whole form, frame included: its place and size on the
// screen are the form's outer geometry, with no window manager's frame to
// add. A compositor may keep the window larger than asked (sway's minimum
// size for floating windows): the geometry is the window's real one, so the
// strip starts under its real bottom edge, and the frame is drawn around the
// real size while the labels keep to the client area the view asked for.
//
// The form library works in device pixels, the X server's own, as the screen
// reads are; GTK sizes and draws in logical pixels, which are device pixels
// divided by the window's scale (GDK_SCALE).
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/label_repaint.h"

namespace plat {

struct NativeForm {
  TForm* form = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  // The client area as the view asks for it, device pixels.
  int clientWidth = 1, clientHeight = 1;
  std::optional<int> outerWidth;
  std::unique_ptr<gtk::WindowPlace> place;
  bool everShown = false;
  // A new size was asked of the window manager and has not come back yet.
  bool sizePending = false;
  // The close box is held down.
  bool closePressed = false;
  // Where each label was last drawn, in logical pixels.
  LabelPlaces drawn;
};

struct NativeTimer {
  TTimer* timer = nullptr;
  unsigned interval = 0;
  GSource* source = nullptr;
};

}  // namespace plat

namespace plat::gtk {

namespace {

std::vector<NativeForm*> forms;

// Where a label's family is not installed (a Windows font, as a rule), these
// stand in, with Japanese glyphs.
constexpr const char* kSubstituteFamilies = "IPAPGothic,Noto Sans CJK JP,VL PGothic,sans-serif";

::Window XidOf(const NativeForm* form) {
  GdkWindow* window = gtk_widget_get_window(form->window);
  return window ? gdk_x11_window_get_xid(window) : 0;
}

// Device pixels per logical pixel.
int ScaleOf(const NativeForm* form) {
  return std::max(1, gtk_widget_get_scale_factor(form->window));
}

// Device pixels to logical, rounded up so nothing drawn is cut off.
int Logical(int device, int scale) { return (device + scale - 1) / scale; }

// What the frame adds to the client size, in device pixels.
TSize FrameDevice(const NativeForm* form) {
  const int scale = ScaleOf(form);
  return {kFrameWidth * scale, kFrameHeight * scale};
}

// The client area asked for, in logical pixels at the window's scale (asked
// once by the caller: each ask goes through GTK's and GDK's type checks).
int ClientLogicalWidth(const NativeForm* form, int scale) {
  return Logical(form->clientWidth, scale);
}
int ClientLogicalHeight(const NativeForm* form, int scale) {
  return Logical(form->clientHeight, scale);
}

void ApplySize(NativeForm* form) {
  if (form->outerWidth)
    form->clientWidth = std::max(1, *form->outerWidth - FrameDevice(form).Width);
  const int scale = ScaleOf(form);
  const int width = ClientLogicalWidth(form, scale) + kFrameWidth,
            height = ClientLogicalHeight(form, scale) + kFrameHeight;
  GdkWindow* window = gtk_widget_get_window(form->window);
  if (window && gtk_widget_get_mapped(form->window) &&
      (gdk_window_get_width(window) != width || gdk_window_get_height(window) != height))
    form->sizePending = true;
  gtk_widget_set_size_request(form->area, width, height);
  gtk_window_resize(GTK_WINDOW(form->window), width, height);
}

void Dispatch(NativeForm* form, TMessage& m) {
  try {
    form->form->Dispatch(m);
  } catch (...) {
    // Nothing may unwind through GTK's C frames.
  }
}

// Pointer positions come in logical pixels from the window's corner; the
// form's labels are placed in device pixels from the client area's.
void Send(NativeForm* form, std::uint32_t msg, double x, double y) {
  const int scale = ScaleOf(form);
  TMessage m;
  m.Msg = msg;
  m.LParam = PackPoint(static_cast<int>((x - kClientLeft) * scale),
                       static_cast<int>((y - kClientTop) * scale));
  Dispatch(form, m);
}

void Close(NativeForm* form) {
  TMessage m;
  m.Msg = wm::Close;
  Dispatch(form, m);
}

FramePart PartAt(const NativeForm* form, double x, double y) {
  return FramePartAt(gtk_widget_get_allocated_width(form->area),
                     gtk_widget_get_allocated_height(form->area), x, y);
}

// The window manager's own move, from where the pointer is, with the button
// that is down; root coordinates in logical pixels.
void BeginMove(NativeForm* form, int xRoot, int yRoot, guint32 time) {
  gtk_window_begin_move_drag(GTK_WINDOW(form->window), GDK_BUTTON_PRIMARY, xRoot, yRoot, time);
}

// The font's height is in device pixels; Pango lays out in logical ones.
PangoFontDescription* FontOf(const TFont& font, int scale) {
  PangoFontDescription* desc = pango_font_description_new();
  const std::string families =
      font.Name.empty() ? kSubstituteFamilies : font.Name + "," + kSubstituteFamilies;
  pango_font_description_set_family(desc, families.c_str());
  pango_font_description_set_absolute_size(desc,
                                           static_cast<double>(font.Height) * PANGO_SCALE / scale);
  pango_font_description_set_weight(desc, font.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  return desc;
}

struct LayoutDeleter {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

LayoutPtr LayoutOf(const NativeForm* form, const TLabel& label) {
  LayoutPtr layout(gtk_widget_create_pango_layout(form->area, label.Caption().c_str()));
  PangoFontDescription* desc = FontOf(label.Font(), ScaleOf(form));
  pango_layout_set_font_description(layout.get(), desc);
  pango_font_description_free(desc);
  return layout;
}

// A label's place, in the window's logical pixels.
GdkRectangle ToGdk(const LabelRect& r) {
  return {r.Left + kClientLeft, r.Top + kClientTop, r.Right - r.Left, r.Bottom - r.Top};
}

gboolean OnDraw(GtkWidget* area, cairo_t* cr, gpointer data) {
  auto* form = static_cast<NativeForm*>(data);
  const FrameColors colors = FrameColorsOf(form->window);
  DrawFrame(cr, colors, gtk_widget_get_allocated_width(area), gtk_widget_get_allocated_height(area),
            form->closePressed);
  const int scale = ScaleOf(form);
  const int width = ClientLogicalWidth(form, scale), height = ClientLogicalHeight(form, scale);
  cairo_translate(cr, kClientLeft, kClientTop);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_clip(cr);
  gdk_cairo_set_source_rgba(cr, &colors.text);
  GdkRectangle clip;
  const bool clipped = gdk_cairo_get_clip_rectangle(cr, &clip);
  for (const TLabel* label : form->form->Labels()) {
    if (LabelOutside(*label, scale, width, height)) continue;
    const LabelRect r = LabelPlace(*label, scale);
    const GdkRectangle place{r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
    if (clipped && !gdk_rectangle_intersect(&clip, &place, nullptr)) continue;
    const LayoutPtr layout = LayoutOf(form, *label);
    cairo_move_to(cr, label->Left() / static_cast<double>(scale),
                  label->Top() / static_cast<double>(scale));
    pango_cairo_show_layout(cr, layout.get());
  }
  return TRUE;
}

// The client area gets the form's messages. A press on the title bar moves
// the window, always, and its double click does nothing: the window has no
// larger size to take. The close box closes the window when it is let go
// over it, as a button does.
gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  auto* form = static_cast<NativeForm*>(data);
  switch (PartAt(form, event->x, event->y)) {
    case FramePart::Client:
      if (event->type == GDK_BUTTON_PRESS)
        Send(form, wm::LButtonDown, event->x, event->y);
      else if (event->type == GDK_2BUTTON_PRESS)
        Send(form, wm::LButtonDblClk, event->x, event->y);
      break;
    case FramePart::Caption:
      if (event->type == GDK_BUTTON_PRESS)
        BeginMove(form, static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                  event->time);
      break;
    case FramePart::CloseBox:
      form->closePressed = true;
      gtk_widget_queue_draw(form->area);
      break;
    case FramePart::Edge:
    case FramePart::Outside:
      break;
  }
  return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  auto* form = static_cast<NativeForm*>(data);
  const FramePart part = PartAt(form, event->x, event->y);
  if (form->closePressed) {
    form->closePressed = false;
    gtk_widget_queue_draw(form->area);
    if (part == FramePart::CloseBox) Close(form);
  } else if (part == FramePart::Client) {
    Send(form, wm::LButtonUp, event->x, event->y);
  }
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* form = static_cast<NativeForm*>(data);
  if (PartAt(form, event->x, event->y) == FramePart::Client)
    Send(form, wm::MouseMove, event->x, event->y);
  return TRUE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  Close(static_cast<NativeForm*>(data));
  return TRUE;  // the form decides; the window is destroyed with it
}

// The window manager's answer to a new size, whatever size it gave.
gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  static_cast<NativeForm*>(data)->sizePending = false;
  return FALSE;
}

// The form has no minimised state; a window manager that offers to
// minimise it anyway gets it back at once.
gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)
    gtk_window_deiconify(GTK_WINDOW(widget));
  return FALSE;
}

// The desktop changed the window's scale: the form re-lays itself out at the
// new density where it stands.
void OnScaleFactor(GObject*, GParamSpec*, gpointer data) {
  auto* form = static_cast<NativeForm*>(data);
  const int ppi = kDesignPPI * ScaleOf(form);
  if (ppi == form->form->CurrentPPI()) return;
  TMessage m;
  m.Msg = wm::DpiChanged;
  m.WParam = (static_cast<std::uintptr_t>(ppi) << 16) | static_cast<std::uintptr_t>(ppi);
  Dispatch(form, m);
}

// A timer's source: due `interval` after each tick began, and let to run
// again while its own tick runs, since a tick that opens a dialog runs a
// nested loop in which the next ticks must still arrive. One source for the
// timer's life, where a new timeout source each tick would be made,
// attached and freed 200 times a minute. Its deadline is its own, asked for
// by the loop, not GLib's ready time: setting that from inside the tick
// would wake the loop once more each tick.
struct TimerSource {
  GSource source;
  NativeTimer* native;
  gint64 due;  // monotonic microseconds
};

TimerSource* TimerOf(GSource* source) { return reinterpret_cast<TimerSource*>(source); }

gboolean TimerPrepare(GSource* source, gint* timeout) {
  const gint64 left = TimerOf(source)->due - g_source_get_time(source);
  *timeout = left <= 0 ? 0 : static_cast<gint>((left + 999) / 1000);
  return left <= 0;
}

gboolean TimerCheck(GSource* source) { return TimerOf(source)->due <= g_source_get_time(source); }

gboolean TimerDispatch(GSource* source, GSourceFunc, gpointer) {
  TimerSource* timer = TimerOf(source);
  // Due again before the tick runs, so a nested loop does not run it at once.
  timer->due = g_source_get_time(source) + std::int64_t{timer->native->interval} * 1000;
  // The timer and the source may be gone once Fire returns. Fire reports
  // every failure of the tick itself and lets none out into GLib.
  timer->native->timer->Fire();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs timerFuncs = {TimerPrepare, TimerCheck, TimerDispatch, nullptr, nullptr, nullptr};

}  // namespace

TForm* FormByHandle(WindowHandle handle) {
  for (NativeForm* form : forms)
    if (handle != 0 && XidOf(form) == handle) return form->form;
  return nullptr;
}

GtkWindow* MainGtkWindow() {
  const TForm* main = Application->MainForm();
  return main && main->Native() ? GTK_WINDOW(main->Native()->window) : nullptr;
}

}  // namespace plat::gtk

namespace plat {

using namespace gtk;

NativeForm* CreateNativeForm(TForm& form) {
  auto native = std::make_unique<NativeForm>();
  native->form = &form;
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  native->window = GTK_WIDGET(window);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  // The frame is the form's own: the window manager is asked for none
  // (Motif hints without decorations).
  gtk_window_set_decorated(window, FALSE);
  // A floating tool window: window managers that ignore the Motif hints
  // below for minimise and maximise (openbox) offer neither to a toolbar in
  // their menus and keys.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_TOOLBAR);
  gtk_window_set_title(window, "");

  native->area = gtk_drawing_area_new();
  gtk_widget_add_events(native->area,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  gtk_container_add(GTK_CONTAINER(window), native->area);
  gtk_widget_show(native->area);

  NativeForm* raw = native.get();
  g_signal_connect(native->area, "draw", G_CALLBACK(OnDraw), raw);
  g_signal_connect(native->area, "button-press-event", G_CALLBACK(OnButtonPress), raw);
  g_signal_connect(native->area, "button-release-event", G_CALLBACK(OnButtonRelease), raw);
  g_signal_connect(native->area, "motion-notify-event", G_CALLBACK(OnMotion), raw);
  g_signal_connect(native->window, "delete-event", G_CALLBACK(OnDelete), raw);
  g_signal_connect(native->window, "configure-event", G_CALLBACK(OnConfigure), raw);
  g_signal_connect(native->window, "window-state-event", G_CALLBACK(OnWindowState), nullptr);
  g_signal_connect(native->window, "notify::scale-factor", G_CALLBACK(OnScaleFactor), raw);

  // Before the window is made: it may need another visual.
  AskForNoShadow(native->window);
  DeclareOwnFrame(native->window);
  // Realized now so the form has its window id from the start. What the
  // window manager may still do to it: move and close it.
  gtk_widget_realize(native->window);
  GdkWindow* gdkWindow = gtk_widget_get_window(native->window);
  gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  SetProgramIcon(window);
  native->place = std::make_unique<WindowPlace>(gdk_x11_window_get_xid(gdkWindow));
  ApplySize(raw);
  forms.push_back(raw);
  return native.release();
}

void DestroyNativeForm(NativeForm* form) {
  if (!form) return;
  forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
  form->place.reset();
  gtk_widget_destroy(form->window);
  delete form;
}

WindowHandle FormHandle(NativeForm* form) { return XidOf(form); }

void ShowForm(NativeForm* form) {
  if (!form->everShown) {
    ApplySize(form);
    Display* display = XDisplay();
    const int screen = DefaultScreen(display);
    const TSize frame = FrameDevice(form);
    const int width = form->clientWidth + frame.Width;
    const int height = form->clientHeight + frame.Height;
    const int scale = ScaleOf(form);
    gtk_window_move(GTK_WINDOW(form->window), (DisplayWidth(display, screen) - width) / 2 / scale,
                    (DisplayHeight(display, screen) - height) / 2 / scale);
    form->everShown = true;
  }
  gtk_widget_show(form->window);
}

FormGeometry GetFormGeometry(NativeForm* form) {
  const TSize frame = FrameDevice(form);
  FormGeometry g;
  // Until the window can be asked, the size it was given.
  g.Width = form->clientWidth + frame.Width;
  g.Height = form->clientHeight + frame.Height;
  if (form->place) form->place->Get(&g.Left, &g.Top, &g.Width, &g.Height);
  g.ClientWidth = g.Width - frame.Width;
  g.ClientHeight = g.Height - frame.Height;
  return g;
}

void SetFormOuterWidth(NativeForm* form, int width) {
  form->outerWidth = width;
  ApplySize(form);
}

void SetFormClientWidth(NativeForm* form, int width) {
  form->outerWidth.reset();
  form->clientWidth = std::max(1, width);
  ApplySize(form);
}

void SetFormClientHeight(NativeForm* form, int height) {
  form->clientHeight = std::max(1, height);
  ApplySize(form);
}

void SetFormBounds(NativeForm* form, int left, int top, int width, int height) {
  form->outerWidth = width;
  form->clientHeight = std::max(1, height - FrameDevice(form).Height);
  const int scale = ScaleOf(form);
  gtk_window_move(GTK_WINDOW(form->window), left / scale, top / scale);
  ApplySize(form);
}

// The scale GDK gives the window (GDK_SCALE, or the desktop's setting) in
// pixels per inch; a scale is whole, so this is 96, 192, 288...
int FormPPI(NativeForm* form) { return kDesignPPI * ScaleOf(form); }

// The frame grows with the density as the rest of the form does.
TSize FormFrameSize(NativeForm*, int ppi) {
  return {ScaleForPPI(kFrameWidth, ppi), ScaleForPPI(kFrameHeight, ppi)};
}

bool FormSizeSettled(NativeForm* form) { return !form->sizePending; }

void SetFormCaption(NativeForm* form, const std::string& caption) {
  gtk_window_set_title(GTK_WINDOW(form->window), caption.c_str());
}

void UpdateLabel(NativeForm* form, const TLabel& label) {
  const int scale = ScaleOf(form);
  const LabelRepaint repaint = form->drawn.Changed(label, scale, ClientLogicalWidth(form, scale),
                                                   ClientLogicalHeight(form, scale));
  if (repaint.Whole) gtk_widget_queue_draw(form->area);
  for (int i = 0; i < repaint.Count; ++i) {
    const GdkRectangle place = ToGdk(repaint.Places[i]);
    gtk_widget_queue_draw_area(form->area, place.x, place.y, place.width, place.height);
  }
}

TextSize MeasureLabel(NativeForm* form, const TLabel& label) {
  const LayoutPtr layout = LayoutOf(form, label);
  TextSize size;
  pango_layout_get_pixel_size(layout.get(), &size.Width, &size.Height);
  const int scale = ScaleOf(form);
  return {size.Width * scale, size.Height * scale};
}

void DefaultWindowProc(NativeForm* form, TMessage& msg) {
  if (msg.Msg != wm::SysCommand || (msg.WParam & 0xFFF0) != (kSysCommandDragMove & 0xFFF0)) return;
  // From where the pointer is now, with the button that is down (the press
  // that asked for it).
  int x = 0, y = 0;
  guint32 time = gtk_get_current_event_time();
  GdkEvent* current = gtk_get_current_event();
  if (current && current->type == GDK_BUTTON_PRESS) {
    x = static_cast<int>(current->button.x_root);
    y = static_cast<int>(current->button.y_root);
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  }
  if (current) gdk_event_free(current);
  BeginMove(form, x, y, time);
}

NativeTimer* StartTimer(TTimer& timer, unsigned intervalMs) {
  GSource* source = g_source_new(&timerFuncs, sizeof(TimerSource));
  auto* native = new NativeTimer{&timer, intervalMs, source};
  TimerOf(source)->native = native;
  TimerOf(source)->due = g_get_monotonic_time() + std::int64_t{intervalMs} * 1000;
  g_source_set_can_recurse(source, TRUE);
  g_source_attach(source, nullptr);
  return native;
}

void StopTimer(NativeTimer* timer) {
  g_source_destroy(timer->source);
  g_source_unref(timer->source);
  delete timer;
}

}  // namespace plat
