// The probe window on displays of other densities than 96 pixels per inch:
// every designed size, the fonts and the strip follow one rule, and a move to
// a display of another density re-lays the window out without losing its view.
#include <optional>

#include "program_fixture.h"

namespace {

constexpr ColorValue kBlack = 0x00000000;

TEST(ScaleForPPI, RoundsLikeTheSystemAndKeepsTheExpandedWidthExact) {
  struct Case {
    int value, ppi, want;
  } cases[] = {
      {40, 96, 40},    {40, 120, 50}, {40, 144, 60}, {40, 192, 80}, {251, 120, 314},
      {251, 144, 377}, {4, 120, 5},   {5, 120, 6},   {5, 144, 8},   {1, 144, 2},
      {4, 108, 5},     {-1, 144, -2}, {21, 110, 24}, {0, 192, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScaleForPPI(c.value, c.ppi), c.want) << c.value << " at " << c.ppi;

  // Eight compact widths are the designed expanded width at every 25 % step
  // of display scale (and at every multiple of 12 pixels per inch)...
  for (int ppi = 96; ppi <= 480; ppi += 24)
    EXPECT_EQ(ScaleForPPI(40, ppi) * 8, ScaleForPPI(320, ppi)) << ppi;
  // ...but not at densities off those steps, where the two roundings part.
  EXPECT_EQ(ScaleForPPI(40, 110) * 8, 368);
  EXPECT_EQ(ScaleForPPI(320, 110), 367);
}

class DisplayScaleTest : public ProgramTest {
 protected:
  void StartAt(int ppi) {
    fake::Get().ppi = ppi;
    Start();
  }

  int S(int value) const { return Form1->ScaleValue(value); }

  void ExpectView(bool compact, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(CompactWidth, S(40));
    EXPECT_EQ(Form1->Width(), compact ? S(40) : S(320));
    EXPECT_EQ(Form1->ClientHeight(), compact ? S(21) : S(64));
  }

  // Every label where the layout puts it at the form's density, in a font of
  // the density's height (the fake measures text at its font's height).
  void ExpectLayout(const std::string& where) {
    SCOPED_TRACE(where);
    const struct {
      const TLabel* label;
      int left, top, fontHeight;
      bool bold;
    } rows[] = {
        {Form1->Label3.get(), 2, 2, 16, true},    {Form1->Label1.get(), 56, 0, 12, false},
        {Form1->Label6.get(), 56, 16, 12, false}, {Form1->Label2.get(), 56, 32, 12, false},
        {Form1->Label4.get(), 56, 48, 12, false}, {Form1->Label5.get(), 3, 27, 12, false},
    };
    for (const auto& row : rows) {
      EXPECT_EQ(row.label->Left(), S(row.left)) << row.label->Caption();
      EXPECT_EQ(row.label->Top(), S(row.top)) << row.label->Caption();
      EXPECT_EQ(row.label->Font().Height, S(row.fontHeight)) << row.label->Caption();
      EXPECT_EQ(row.label->Font().Bold, row.bold) << row.label->Caption();
      EXPECT_EQ(row.label->Height(), S(row.fontHeight)) << row.label->Caption();
    }
  }

  // A screen that is white but for one black pixel at (x, y) and one patch
  // pixel at the scaled sample point from it. A walk that meets the black
  // pixel shows mask 0 when it samples the scaled point, and mask 1 (white)
  // when it samples anywhere else.
  void MarkAt(int x, int y) {
    const int sx = x + S(4), sy = y + S(5);
    fake::Get().screen = [=](int px, int py) {
      if (px == x && py == y) return kBlack;
      return px == sx && py == sy ? kPatch : kWhite;
    };
  }

  // Strip origin: the window's left edge, one row below the row right under
  // it, at every density.
  int X0() const { return Form1->Left(); }
  int Y0() const { return Form1->Top() + Form1->Height() + 1; }
};

TEST_F(DisplayScaleTest, SizesAndFontsFollowTheDensityTheWindowIsMadeAt) {
  for (int ppi : {96, 120, 144, 192}) {
    SCOPED_TRACE(ppi);
    fake::ResetProgram();
    fake::Get().exePath = dir_ + "/colorprobe";
    StartAt(ppi);
    EXPECT_EQ(Form1->CurrentPPI(), ppi);
    ExpectView(true, "compact at start");
    ExpectLayout("at start");
    // The place on the screen is not scaled: centred in the desktop's pixels.
    EXPECT_EQ(Form1->Left(), (fake::kDesktopWidth - Form1->Width()) / 2);
    EXPECT_EQ(Form1->Top(), (fake::kDesktopHeight - Form1->Height()) / 2);

    fake::DoubleClick(*Form1, S(20), S(18));
    ExpectView(false, "expanded");
    fake::DoubleClick(*Form1, S(5), S(5));  // Label3
    ExpectView(true, "compact again");
    Application->DestroyForms();
  }
}

TEST_F(DisplayScaleTest, TheStripAndTheSamplePointAreScaledButTheSkippedRowIsNot) {
  for (int ppi : {96, 120, 144, 192}) {
    SCOPED_TRACE(ppi);
    fake::ResetProgram();
    fake::Get().exePath = dir_ + "/colorprobe";
    StartAt(ppi);
    fake::WindowOf(*Form1).top = 20;  // room below for the longest strip
    const int lastColumn = X0() + S(40), lastRow = Y0() + S(251) - 1;
    const struct {
      const char* where;
      int x, y;
      const char* shown;
    } cases[] = {
        {"last pixel of the strip", lastColumn, lastRow, "0"},
        {"one row past the strip", X0(), lastRow + 1, "番号"},
        {"one column past the strip", lastColumn + 1, Y0() + 10, "番号"},
        {"first row after the one skipped row", X0() + 1, Y0(), "0"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.where);
      Form1->Label3->SetCaption("番号");
      MarkAt(c.x, c.y);
      fake::Tick();
      EXPECT_EQ(Form1->Label3->Caption(), c.shown);
    }
    Application->DestroyForms();
  }
}

TEST_F(DisplayScaleTest, ADensityChangeTakesTheSuggestedRectangleAndKeepsTheView) {
  StartAt(96);
  // Compact, moved to a 200 % display: the rectangle the system suggests
  // after asking the window for its size there.
  const std::optional<TSize> size = fake::DpiScaledSize(*Form1, 192, {1, 1});
  ASSERT_TRUE(size);
  EXPECT_EQ(size->Width, 80);
  EXPECT_EQ(size->Height, 42 + fake::FrameAt(192).Height);
  const TRect to{300, 200, 300 + size->Width, 200 + size->Height};
  fake::DpiChanged(*Form1, 192, &to);
  EXPECT_EQ(Form1->CurrentPPI(), 192);
  EXPECT_EQ(Form1->Left(), 300);
  EXPECT_EQ(Form1->Top(), 200);
  EXPECT_EQ(Form1->Width(), size->Width);
  EXPECT_EQ(Form1->Height(), size->Height);
  ExpectView(true, "compact at 192");
  ExpectLayout("at 192");

  // The probe follows the new density at once.
  fake::WindowOf(*Form1).top = 20;
  MarkAt(X0() + 80, Y0() + 501);
  fake::Tick();
  EXPECT_EQ(Form1->Label3->Caption(), "0");

  // Expanded, on to 120: the expanded view stays, at the new sizes.
  fake::DoubleClick(*Form1, S(20), S(18));
  ExpectView(false, "expanded at 192");
  const std::optional<TSize> expanded = fake::DpiScaledSize(*Form1, 120, {1, 1});
  ASSERT_TRUE(expanded);
  EXPECT_EQ(expanded->Width, 400);
  EXPECT_EQ(expanded->Height, 80 + fake::FrameAt(120).Height);
  const TRect back{10, 20, 10 + expanded->Width, 20 + expanded->Height};
  fake::DpiChanged(*Form1, 120, &back);
  EXPECT_EQ(Form1->Left(), 10);
  EXPECT_EQ(Form1->Top(), 20);
  ExpectView(false, "expanded at 120");
  ExpectLayout("at 120");
}

TEST_F(DisplayScaleTest, AnInexactSuggestionStillEndsAtTheViewsOwnSizes) {
  StartAt(96);
  // A rectangle merely scaled from the old one: the frame does not scale
  // linearly, so it is some pixels off the view's size.
  const TRect scaled{100, 100, 100 + 2 * Form1->Width(), 100 + 2 * Form1->Height() + 3};
  fake::DpiChanged(*Form1, 192, &scaled);
  EXPECT_EQ(Form1->Left(), 100);
  EXPECT_EQ(Form1->Top(), 100);
  ExpectView(true, "compact, not mistaken for expanded");

  // No rectangle at all: the place stays, the sizes follow.
  fake::DpiChanged(*Form1, 144, nullptr);
  EXPECT_EQ(Form1->Left(), 100);
  ExpectView(true, "compact at 144");
}

TEST_F(DisplayScaleTest, MovingAroundDisplaysDoesNotPileUpRounding) {
  StartAt(96);
  fake::DoubleClick(*Form1, 20, 18);
  for (int ppi : {120, 168, 144, 110, 192, 96}) fake::DpiChanged(*Form1, ppi, nullptr);
  EXPECT_EQ(Form1->Width(), 320);
  EXPECT_EQ(Form1->ClientHeight(), 64);
  ExpectLayout("back at 96");
  fake::DoubleClick(*Form1, 20, 18);
  EXPECT_EQ(Form1->Width(), 40);
  EXPECT_EQ(Form1->ClientHeight(), 21);
}

}  // namespace
