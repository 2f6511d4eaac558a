// The form's own frame: a title bar with the close box only and an edge on
// every side, drawn by the form itself in its one drawing area. The window
// manager draws none (the window is undecorated): under a compositor its
// frame would come with a shadow, and the strip the probe reads starts one
// row under the window's bottom edge.
//
// Sizes are in GTK's logical pixels, so they follow the window's scale.
// Colours are the theme's window colours as they are while the window has
// the focus: the probe window is used while another application has it. The
// window is opaque whatever the theme says (a see-through face would show
// the screen under it): a face the theme gives as see-through is laid over
// the theme's opaque base colour, as the theme would show it over its
// content. The lit edge of the close box is the face lightened, as GTK shades
// a raised border, so a dark theme gets a dark grey edge, not a white one.
#include <algorithm>

#include "platform/gtk/gtk_internal.h"

namespace plat::gtk {

namespace {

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

// The colour laid over an opaque one, by its alpha.
GdkRGBA Over(const GdkRGBA& top, const GdkRGBA& base) {
  return Mix(base, GdkRGBA{top.red, top.green, top.blue, 1.0}, std::clamp(top.alpha, 0.0, 1.0));
}

double Lightness(const GdkRGBA& c) {
  return (std::max({c.red, c.green, c.blue}) + std::min({c.red, c.green, c.blue})) / 2;
}

// The colour with its lightness and saturation multiplied by `factor` (in
// HLS, clamped), as GTK shades a colour for the lit side of a raised edge.
GdkRGBA Shade(const GdkRGBA& c, double factor) {
  const double high = std::max({c.red, c.green, c.blue}), low = std::min({c.red, c.green, c.blue});
  const double lightness = (high + low) / 2;
  double saturation = 0;
  if (high != low)
    saturation = lightness <= 0.5 ? (high - low) / (high + low) : (high - low) / (2 - high - low);
  const double l = std::min(lightness * factor, 1.0), s = std::min(saturation * factor, 1.0);
  // Back from HLS: each channel keeps its place between the extremes.
  const double newHigh = l <= 0.5 ? l * (1 + s) : l + s - l * s, newLow = 2 * l - newHigh;
  const auto channel = [&](double v) {
    return high == low ? l : newLow + (v - low) / (high - low) * (newHigh - newLow);
  };
  return {channel(c.red), channel(c.green), channel(c.blue), 1.0};
}

// How GTK lightens the lit side of a raised ("outset") border.
constexpr double kLitShade = 1.3;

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
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colors.text);
  colors.text.alpha = 1.0;
  if (colors.face.alpha < 1.0) {
    // The theme's base (the colour of content under see-through chrome);
    // without an opaque one, white under dark text and black under light.
    GdkRGBA base;
    if (!gtk_style_context_lookup_color(style, "theme_base_color", &base) || base.alpha < 1.0)
      base = Lightness(colors.text) < 0.5 ? GdkRGBA{1, 1, 1, 1} : GdkRGBA{0, 0, 0, 1};
    colors.face = Over(colors.face, base);
  }
  colors.light = Shade(colors.face, kLitShade);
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
  const GdkRGBA shadow = Mix(colors.face, colors.text, 0.45);
  Fill(cr, colors.face, 0, 0, outerWidth, outerHeight);
  // The window's outline, and the line between the title bar and the client
  // area.
  Bevel(cr, {0, 0, outerWidth, outerHeight}, shadow, shadow);
  Fill(cr, shadow, kFrameEdge, kFrameEdge + kCaptionHeight - 1,
       std::max(0, outerWidth - 2 * kFrameEdge), 1);

  const Rect box = CloseBoxAt(outerWidth);
  Bevel(cr, box, closePressed ? shadow : colors.light, closePressed ? colors.light : shadow);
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
