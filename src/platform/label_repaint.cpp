/*
 * Turns a label's change into places to repaint: device pixels become drawing units, and a map
 * keyed by the label's address supplies the old place and takes the new one.
 */
#include "platform/label_repaint.h"

namespace plat {

bool LabelOutside(const TLabel& label, int scale, int width, int height) {
  return label.Left() / scale - kLabelInk >= width || label.Top() / scale - kLabelInk >= height;
}

LabelRect LabelPlace(const TLabel& label, int scale) {
  // Division alone would drop a partly covered unit: at scale 2 a right edge of 101 gives (101 +
  // 1) / 2 = 51, not 50.
  const auto roundUp = [scale](int device) { return (device + scale - 1) / scale; };
  return {label.Left() / scale - kLabelInk, label.Top() / scale - kLabelInk,
          roundUp(label.Left() + label.Width()) + kLabelInk,
          roundUp(label.Top() + label.Height()) + kLabelInk};
}

LabelRepaint LabelPlaces::Changed(const TLabel& label, int scale, int width, int height) {
  LabelRepaint repaint;
  if (LabelOutside(label, scale, width, height)) {
    drawn_.erase(&label);
    return repaint;
  }
  const LabelRect now = LabelPlace(label, scale);
  // An existing entry is left as it was, so `drawn` still holds the old place until it is
  // overwritten below.
  const auto [drawn, first] = drawn_.try_emplace(&label, now);
  if (first) {
    repaint.Whole = true;
    return repaint;
  }
  repaint.Count = 2;
  repaint.Places[0] = drawn->second;
  repaint.Places[1] = now;
  drawn->second = now;
  return repaint;
}

}  // namespace plat
