// Which part of a form to repaint when one of its labels changes. The labels
// have no windows of their own: each backend draws them on the form's client
// area, and a change repaints only where the label was and where it is now. A
// label outside the client area, as the counter is in the compact view,
// costs neither a measure nor a repaint.
//
// Places are in the backend's drawing units, `scale` device pixels each
// (GTK's logical pixels; Win32 draws in device pixels, scale 1), rounded
// outwards so nothing drawn is left out.
#pragma once

#include <map>

#include "platform/forms.h"

namespace plat {

struct LabelRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const LabelRect&) const = default;
};

// Drawing units around a label's text box that its glyphs may reach.
inline constexpr int kLabelInk = 2;

// True when the label cannot show, whatever its size: its text box starts
// right of or below a client area of `width` x `height` units.
bool LabelOutside(const TLabel& label, int scale, int width, int height);

// The label's text box, a little larger for glyphs that reach past it.
LabelRect LabelPlace(const TLabel& label, int scale);

struct LabelRepaint {
  bool Whole = false;  // the whole client area
  int Count = 0;       // else Places[0..Count)
  LabelRect Places[2];
};

// Where each label of one form was last drawn.
class LabelPlaces {
 public:
  // The label changed: what to repaint. Outside the client area, nothing,
  // and its last place is forgotten; a label not drawn before has the whole
  // area repainted; else its old place and its new one.
  LabelRepaint Changed(const TLabel& label, int scale, int width, int height);

 private:
  std::map<const TLabel*, LabelRect> drawn_;
};

}  // namespace plat
