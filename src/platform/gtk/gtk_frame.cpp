// The form's own frame: a title bar with the close box only and an edge on
// every side, drawn by the form itself in its one drawing area. The window
// manager draws none (the window is undecorated): under a compositor its
// frame would come with a shadow, and the strip the probe reads starts one
// row under the window's bottom edge.
//
// Sizes are in GTK's logical pixels, so they follow the window's scale.
// Colours are the theme's window colours as they are while the window has
// the focus: the probe window is used while another application has it.
#include <algorithm>

#include "platform/gtk/gtk_internal.h"

namespace plat::gtk {

namespace {

// The close box, from the title bar's right end and top.
constexpr int kCloseBoxWidth = 16, kCloseBoxHeight = 14, kCloseBoxInset = 2;

struct Rect {
  int x, y, width, height;
  bool Contains(double px, double py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

Rect CloseBoxAt(int outerWidth) {
  return {outerWidth - kFrameEdge - kCloseBoxInset - kCloseBoxWidth, kFrameEdge + kCloseBoxInset,
          kCloseBoxWidth, kCloseBoxHeight};
}

GdkRGBA Mix(const GdkRGBA& a, const GdkRGBA& b, double bShare) {
  const auto mix = [&](double x, double y) { return x + (y - x) * bShare; };
  return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), 1.0};
}

void Fill(cairo_t* cr, const GdkRGBA& color, double x, double y, double width, double height) {
  gdk_cairo_set_source_rgba(cr, &color);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
}

// A one-pixel bevel: `light` along the top and left, `dark` along the
// bottom and right.
void Bevel(cairo_t* cr, const Rect& r, const GdkRGBA& light, const GdkRGBA& dark) {
  Fill(cr, light, r.x, r.y, r.width, 1);
  Fill(cr, light, r.x, r.y, 1, r.height);
  Fill(cr, dark, r.x, r.y + r.height - 1, r.width, 1);
  Fill(cr, dark, r.x + r.width - 1, r.y, 1, r.height);
}

}  // namespace

FrameColors FrameColorsOf(GtkWidget* window) {
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_save(style);
  gtk_style_context_set_state(style, static_cast<GtkStateFlags>(gtk_style_context_get_state(style) &
                                                                ~GTK_STATE_FLAG_BACKDROP));
  FrameColors colors;
  GdkRGBA* face = nullptr;
  gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &face,
                        nullptr);
  if (face) {
    colors.face = *face;
    gdk_rgba_free(face);
  }
  // The window is opaque whatever the theme says: a see-through face would
  // show the screen under it.
  colors.face.alpha = 1.0;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colors.text);
  gtk_style_context_restore(style);
  return colors;
}

FramePart FramePartAt(int outerWidth, int outerHeight, double x, double y) {
  if (x < 0 || y < 0 || x >= outerWidth || y >= outerHeight) return FramePart::Outside;
  if (CloseBoxAt(outerWidth).Contains(x, y)) return FramePart::CloseBox;
  if (x < kFrameEdge || x >= outerWidth - kFrameEdge || y < kFrameEdge ||
      y >= outerHeight - kFrameEdge)
    return FramePart::Edge;
  if (y < kFrameEdge + kCaptionHeight) return FramePart::Caption;
  return FramePart::Client;
}

void DrawFrame(cairo_t* cr, const FrameColors& colors, int outerWidth, int outerHeight,
               bool closePressed) {
  const GdkRGBA white{1, 1, 1, 1};
  const GdkRGBA shadow = Mix(colors.face, colors.text, 0.45);
  Fill(cr, colors.face, 0, 0, outerWidth, outerHeight);
  // The window's outline, and the line between the title bar and the client
  // area.
  Bevel(cr, {0, 0, outerWidth, outerHeight}, shadow, shadow);
  Fill(cr, shadow, kFrameEdge, kFrameEdge + kCaptionHeight - 1,
       std::max(0, outerWidth - 2 * kFrameEdge), 1);

  const Rect box = CloseBoxAt(outerWidth);
  Bevel(cr, box, closePressed ? shadow : white, closePressed ? white : shadow);
  // The cross, pushed in with the box while it is held down.
  const double shift = closePressed ? 1 : 0;
  const double left = box.x + 4 + shift, right = box.x + box.width - 4 + shift;
  const double top = box.y + 3 + shift, bottom = box.y + box.height - 3 + shift;
  gdk_cairo_set_source_rgba(cr, &colors.text);
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, left, top);
  cairo_line_to(cr, right, bottom);
  cairo_move_to(cr, right, top);
  cairo_line_to(cr, left, bottom);
  cairo_stroke(cr);
}

}  // namespace plat::gtk
