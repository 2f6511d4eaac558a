// Forms as GTK top-level windows with the window manager's frame, labels
// drawn with Pango on one drawing area, mouse input turned into Win32-style
// messages, and timers on the GLib main loop.
//
// The outer geometry includes the frame, read from _NET_FRAME_EXTENTS. The
// width last set as an outer width is kept as such: when the frame becomes
// known or changes, the client width follows so the outer width stays.
//
// The form library works in device pixels, the X server's own, as the screen
// reads and the frame extents are; GTK sizes and draws in logical pixels,
// which are device pixels divided by the window's scale (GDK_SCALE).
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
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
  int clientWidth = 1, clientHeight = 1;  // device pixels
  std::optional<int> outerWidth;
  gtk::FrameSides frame;
  // Sway draws a frame but does not say so in _NET_FRAME_EXTENTS: it is
  // asked instead, once the window is managed and again after each move.
  bool frameFromSway = false, swayFrameKnown = false;
  unsigned swayFrameAt = 0;
  // Asks in a row that found no window, given up until the next move.
  int swayMisses = 0;
  std::unique_ptr<gtk::WindowPlace> place;
  bool everShown = false;
  // A new size was asked of the window manager and has not come back yet.
  bool sizePending = false;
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

Atom Intern(const char* name) { return XInternAtom(XDisplay(), name, False); }

bool ReadFrame(NativeForm* form) {
  const std::vector<unsigned long> v =
      ReadProperty32(XidOf(form), "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (v.size() < 4) return false;
  form->frame = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                 static_cast<int>(v[3])};
  return true;
}

// Asks the window manager what frame it will give the window, so the first
// placement can centre the outer rectangle. Waits a moment for the answer.
void RequestFrameExtents(NativeForm* form) {
  if (!WindowManagerRunning() || form->frameFromSway) return;
  Display* display = XDisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = XidOf(form);
  event.xclient.message_type = Intern("_NET_REQUEST_FRAME_EXTENTS");
  event.xclient.format = 32;
  XSendEvent(display, RootXWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(display);
  for (int i = 0; i < 100; ++i) {
    XSync(display, False);
    if (ReadFrame(form)) return;
    g_usleep(5000);
  }
}

// Device pixels per logical pixel.
int ScaleOf(const NativeForm* form) {
  return std::max(1, gtk_widget_get_scale_factor(form->window));
}

// Device pixels to logical, rounded up so nothing drawn is cut off.
int Logical(const NativeForm* form, int device) {
  const int scale = ScaleOf(form);
  return (device + scale - 1) / scale;
}

void ApplySize(NativeForm* form) {
  if (form->outerWidth)
    form->clientWidth = std::max(1, *form->outerWidth - form->frame.Left - form->frame.Right);
  const int width = Logical(form, form->clientWidth), height = Logical(form, form->clientHeight);
  GdkWindow* window = gtk_widget_get_window(form->window);
  if (window && gtk_widget_get_mapped(form->window) &&
      (gdk_window_get_width(window) != width || gdk_window_get_height(window) != height))
    form->sizePending = true;
  gtk_widget_set_size_request(form->area, width, height);
  gtk_window_resize(GTK_WINDOW(form->window), width, height);
}

// Pointer positions come in logical pixels; the form's labels are placed in
// device pixels.
void Send(NativeForm* form, std::uint32_t msg, double x, double y) {
  const int scale = ScaleOf(form);
  TMessage m;
  m.Msg = msg;
  m.LParam = PackPoint(static_cast<int>(x * scale), static_cast<int>(y * scale));
  try {
    form->form->Dispatch(m);
  } catch (...) {
    // Nothing may unwind through GTK's C frames.
  }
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

// The client area in logical pixels as the window asked for it or as it is
// now, whichever is larger: the window manager may not have applied it yet.
int ClientLogicalWidth(const NativeForm* form) {
  return std::max(Logical(form, form->clientWidth), gtk_widget_get_allocated_width(form->area));
}
int ClientLogicalHeight(const NativeForm* form) {
  return std::max(Logical(form, form->clientHeight), gtk_widget_get_allocated_height(form->area));
}

GdkRectangle ToGdk(const LabelRect& r) {
  return {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
}

gboolean OnDraw(GtkWidget* area, cairo_t* cr, gpointer data) {
  auto* form = static_cast<NativeForm*>(data);
  GtkStyleContext* style = gtk_widget_get_style_context(form->window);
  gtk_render_background(style, cr, 0, 0, gtk_widget_get_allocated_width(area),
                        gtk_widget_get_allocated_height(area));
  GdkRGBA color;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &color);
  gdk_cairo_set_source_rgba(cr, &color);
  const int scale = ScaleOf(form);
  const int width = ClientLogicalWidth(form), height = ClientLogicalHeight(form);
  GdkRectangle clip;
  const bool clipped = gdk_cairo_get_clip_rectangle(cr, &clip);
  for (const TLabel* label : form->form->Labels()) {
    if (LabelOutside(*label, scale, width, height)) continue;
    const GdkRectangle place = ToGdk(LabelPlace(*label, scale));
    if (clipped && !gdk_rectangle_intersect(&clip, &place, nullptr)) continue;
    const LayoutPtr layout = LayoutOf(form, *label);
    cairo_move_to(cr, label->Left() / static_cast<double>(scale),
                  label->Top() / static_cast<double>(scale));
    pango_cairo_show_layout(cr, layout.get());
  }
  return TRUE;
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  auto* form = static_cast<NativeForm*>(data);
  if (event->type == GDK_BUTTON_PRESS)
    Send(form, wm::LButtonDown, event->x, event->y);
  else if (event->type == GDK_2BUTTON_PRESS)
    Send(form, wm::LButtonDblClk, event->x, event->y);
  return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  Send(static_cast<NativeForm*>(data), wm::LButtonUp, event->x, event->y);
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  Send(static_cast<NativeForm*>(data), wm::MouseMove, event->x, event->y);
  return TRUE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* form = static_cast<NativeForm*>(data);
  TMessage m;
  m.Msg = wm::Close;
  try {
    form->form->Dispatch(m);
  } catch (...) {
  }
  return TRUE;  // the form decides; the window is destroyed with it
}

// Sway's frame, once it manages the window and after it moved (a new
// border comes with a new place). True when it changed.
bool ReadSwayFrame(NativeForm* form) {
  // Sway lists the window a moment after it is mapped: it is asked at each
  // tick until then, for a few seconds at most.
  constexpr int kMaxMisses = 20;
  const unsigned at = form->place->Generation();
  if (at != form->swayFrameAt) {
    form->swayFrameAt = at;
    form->swayFrameKnown = false;
    form->swayMisses = 0;
  }
  if (form->swayFrameKnown || form->swayMisses >= kMaxMisses) return false;
  const std::optional<FrameSides> sides = SwayFrameOf(XidOf(form));
  if (!sides) {
    ++form->swayMisses;
    return false;
  }
  form->swayFrameKnown = true;
  if (*sides == form->frame) return false;
  form->frame = *sides;
  return true;
}

// The window manager's answer to a new size, whatever size it gave.
gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  static_cast<NativeForm*>(data)->sizePending = false;
  return FALSE;
}

gboolean OnProperty(GtkWidget*, GdkEventProperty* event, gpointer data) {
  auto* form = static_cast<NativeForm*>(data);
  if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS") && ReadFrame(form))
    ApplySize(form);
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
  try {
    form->form->Dispatch(m);
  } catch (...) {
  }
}

gboolean OnTimer(gpointer data) {
  auto* native = static_cast<NativeTimer*>(data);
  // One-shot sources, re-armed before firing: a tick that opens a dialog
  // runs a nested loop in which the next ticks must still arrive, and GLib
  // does not dispatch a source again while it is being dispatched.
  g_source_unref(native->source);
  native->source = g_timeout_source_new(native->interval);
  g_source_set_callback(native->source, OnTimer, native, nullptr);
  g_source_attach(native->source, nullptr);
  // `native` may be gone once Fire returns. Fire reports every failure of
  // the tick itself and lets none out into GLib.
  native->timer->Fire();
  return G_SOURCE_REMOVE;
}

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
  // A floating tool window: window managers that ignore the Motif hints
  // below for minimise and maximise (openbox) offer neither to a toolbar.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_TOOLBAR);
  gtk_window_set_title(window, "");
  gtk_widget_add_events(native->window, GDK_PROPERTY_CHANGE_MASK);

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
  g_signal_connect(native->window, "property-notify-event", G_CALLBACK(OnProperty), raw);
  g_signal_connect(native->window, "configure-event", G_CALLBACK(OnConfigure), raw);
  g_signal_connect(native->window, "window-state-event", G_CALLBACK(OnWindowState), nullptr);
  g_signal_connect(native->window, "notify::scale-factor", G_CALLBACK(OnScaleFactor), raw);

  // Realized now so the form has its window id from the start; the frame is
  // a title bar with the close box only.
  gtk_widget_realize(native->window);
  GdkWindow* gdkWindow = gtk_widget_get_window(native->window);
  gdk_window_set_decorations(gdkWindow,
                             static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE));
  gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  AskForNoShadow(native->window);
  SetProgramIcon(window);
  native->place = std::make_unique<WindowPlace>(gdk_x11_window_get_xid(gdkWindow));
  // Only sway's own X server: an X server of its own inside a sway session
  // has windows sway knows nothing of.
  native->frameFromSway = SwayRunning() && XServerIsXWayland();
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
    static bool swayAsked = false;
    if (form->frameFromSway && !swayAsked) {
      swayAsked = true;
      if (SwayAllowSmallFloatingWindows())
        std::fprintf(stderr,
                     "colorprobe: asked sway for no minimum size of floating windows, so the "
                     "compact view keeps its size\n");
    }
    RequestFrameExtents(form);
    ApplySize(form);
    Display* display = XDisplay();
    const int screen = DefaultScreen(display);
    const int width = form->clientWidth + form->frame.Left + form->frame.Right;
    const int height = form->clientHeight + form->frame.Top + form->frame.Bottom;
    // With the default gravity this places the frame's top-left corner.
    const int scale = ScaleOf(form);
    gtk_window_move(GTK_WINDOW(form->window), (DisplayWidth(display, screen) - width) / 2 / scale,
                    (DisplayHeight(display, screen) - height) / 2 / scale);
    form->everShown = true;
  }
  gtk_widget_show(form->window);
}

FormGeometry GetFormGeometry(NativeForm* form) {
  int x = 0, y = 0;
  const bool placed = form->place && form->place->Get(&x, &y);
  if (placed && form->frameFromSway && form->everShown && ReadSwayFrame(form)) ApplySize(form);
  FormGeometry g;
  g.ClientWidth = form->clientWidth;
  g.ClientHeight = form->clientHeight;
  g.Width = form->clientWidth + form->frame.Left + form->frame.Right;
  g.Height = form->clientHeight + form->frame.Top + form->frame.Bottom;
  if (placed) {
    g.Left = x - form->frame.Left;
    g.Top = y - form->frame.Top;
  }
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
  form->clientHeight = std::max(1, height - form->frame.Top - form->frame.Bottom);
  const int scale = ScaleOf(form);
  gtk_window_move(GTK_WINDOW(form->window), left / scale, top / scale);
  ApplySize(form);
}

// The scale GDK gives the window (GDK_SCALE, or the desktop's setting) in
// pixels per inch; a scale is whole, so this is 96, 192, 288...
int FormPPI(NativeForm* form) { return kDesignPPI * ScaleOf(form); }

// The window manager's frame is in device pixels at every scale.
TSize FormFrameSize(NativeForm* form, int) {
  return {form->frame.Left + form->frame.Right, form->frame.Top + form->frame.Bottom};
}

bool FormSizeSettled(NativeForm* form) { return !form->sizePending; }

void SetFormCaption(NativeForm* form, const std::string& caption) {
  gtk_window_set_title(GTK_WINDOW(form->window), caption.c_str());
}

void UpdateLabel(NativeForm* form, const TLabel& label) {
  const LabelRepaint repaint = form->drawn.Changed(label, ScaleOf(form), ClientLogicalWidth(form),
                                                   ClientLogicalHeight(form));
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
  // The window manager's own move, from where the pointer is now, with the
  // button that is down (the press that asked for it).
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
  gtk_window_begin_move_drag(GTK_WINDOW(form->window), GDK_BUTTON_PRIMARY, x, y, time);
}

NativeTimer* StartTimer(TTimer& timer, unsigned intervalMs) {
  auto* native = new NativeTimer{&timer, intervalMs, g_timeout_source_new(intervalMs)};
  g_source_set_callback(native->source, OnTimer, native, nullptr);
  g_source_attach(native->source, nullptr);
  return native;
}

void StopTimer(NativeTimer* timer) {
  g_source_destroy(timer->source);
  g_source_unref(timer->source);
  delete timer;
}

}  // namespace plat
