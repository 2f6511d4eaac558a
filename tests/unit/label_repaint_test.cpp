// The repaint bookkeeping both backends share: a label's place rounds
// outwards at every scale, a label out of sight costs nothing, and a change
// repaints the old and the new place, or everything when the label was not
// drawn before.
#include "platform/label_repaint.h"

#include <gtest/gtest.h>

#include <ostream>

#include "fake/fake_backend.h"

namespace plat {
std::ostream& operator<<(std::ostream& out, const LabelRect& r) {
  return out << "(" << r.Left << "," << r.Top << ")-(" << r.Right << "," << r.Bottom << ")";
}
}  // namespace plat

namespace {

using plat::LabelRect;

// The fake backend starts afresh before the form is made.
struct FreshBackend {
  FreshBackend() { fake::Reset(); }
};

class LabelRepaintTest : public ::testing::Test, private FreshBackend {
 protected:
  // The fake measures half the font's height per byte: "info" in a 12-pixel
  // font is 24 x 12.
  TForm form_;
  TLabel label_{form_};
  void Place(int left, int top) {
    TFont font;
    font.Height = 12;
    label_.SetFont(font);
    label_.SetCaption("info");
    label_.SetPosition(left, top);
  }
};

TEST_F(LabelRepaintTest, PlaceGrowsByTheInkAndRoundsOutwards) {
  struct Case {
    int left, top, scale;
    LabelRect want;
  } cases[] = {
      {56, 16, 1, {54, 14, 82, 30}},
      // 5..29 x 7..19 device pixels are logical 2.5..14.5 x 3.5..9.5.
      {5, 7, 2, {0, 1, 17, 12}},
      {6, 8, 2, {1, 2, 17, 12}},
  };
  for (const Case& c : cases) {
    Place(c.left, c.top);
    EXPECT_EQ(plat::LabelPlace(label_, c.scale), c.want)
        << c.left << "," << c.top << " x" << c.scale;
  }
}

TEST_F(LabelRepaintTest, OutsideOnlyWhenNotEvenItsInkCanReachTheClientArea) {
  struct Case {
    int left, top, scale;
    bool outside;
  } cases[] = {
      {41, 0, 1, false}, {42, 0, 1, true},  {0, 22, 1, false},
      {0, 23, 1, true},  {83, 0, 2, false}, {84, 0, 2, true},
  };
  for (const Case& c : cases) {
    Place(c.left, c.top);
    EXPECT_EQ(plat::LabelOutside(label_, c.scale, 40, 21), c.outside)
        << c.left << "," << c.top << " x" << c.scale;
  }
}

TEST_F(LabelRepaintTest, ChangeRepaintsOldAndNewPlaceAndForgetsALabelOutOfSight) {
  plat::LabelPlaces places;
  const auto changed = [&](int left, int top) {
    Place(left, top);
    return places.Changed(label_, 1, 320, 64);
  };

  plat::LabelRepaint r = changed(56, 16);
  EXPECT_TRUE(r.Whole) << "a label not drawn before";
  EXPECT_EQ(r.Count, 0);

  r = changed(56, 32);
  EXPECT_FALSE(r.Whole);
  ASSERT_EQ(r.Count, 2);
  EXPECT_EQ(r.Places[0], (LabelRect{54, 14, 82, 30}));
  EXPECT_EQ(r.Places[1], (LabelRect{54, 30, 82, 46}));

  r = changed(56, 70);
  EXPECT_FALSE(r.Whole) << "out of sight";
  EXPECT_EQ(r.Count, 0);

  // Back in sight, its old place may hold anything drawn meanwhile.
  r = changed(56, 32);
  EXPECT_TRUE(r.Whole);
  EXPECT_EQ(r.Count, 0);
}

}  // namespace
