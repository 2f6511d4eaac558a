/*
 * Drives the program's main window against the fake backend and checks what a timer tick, double
 * click, mouse press and close box do to the labels, the window size, the dialogs and the log. A
 * test starts the program, paints a fake screen, fires ticks by hand and reads the result back
 * from Form1, CurrentColor and the fake's records. Start() has to come first, since
 * PatchUnderWindow() takes the strip's position from the live form. Backend settings that shape
 * start-up, such as frameX, go before Start(), while faults are injected after it.
 */
#include <functional>
#include <stdexcept>

#include "program_fixture.h"

namespace {

using ProbeWindowTest = ProgramTest;

TEST_F(ProbeWindowTest, StartsCompactCentredWithTheTimerRunning) {
  Start();
  const FormGeometry g = Form1->Geometry();
  EXPECT_EQ(g.Width, 40);
  EXPECT_EQ(g.ClientHeight, 21);
  EXPECT_EQ(g.Left, (fake::kDesktopWidth - g.Width) / 2);
  EXPECT_EQ(g.Top, (fake::kDesktopHeight - g.Height) / 2);
  EXPECT_TRUE(fake::WindowOf(*Form1).shown);
  // Label3 keeps this start caption until a probe finds a colour; a tick that finds nothing leaves
  // it alone.
  EXPECT_EQ(Form1->Label3->Caption(), "番号");
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_EQ(Form1->Timer1->Interval(), 300u);
  EXPECT_EQ(fake::Get().timers.size(), 1u);
  EXPECT_TRUE(Dialogs().empty());
}

TEST_F(ProbeWindowTest, CompactTickShowsOnlyTheMaskNumber) {
  Start();
  PatchUnderWindow(kPatch);
  fake::Tick();
  EXPECT_EQ(Form1->Label3->Caption(), "0");
  EXPECT_EQ(CurrentColor, (RGBColor{148, 74, 74}));
  // In the compact view the probe still sets CurrentColor in full, but these labels keep their
  // start text.
  for (TLabel* label :
       {Form1->Label1.get(), Form1->Label6.get(), Form1->Label2.get(), Form1->Label4.get()})
    EXPECT_EQ(label->Caption(), "info");
  EXPECT_EQ(Form1->Label5->Caption(), "1");
  // One tick costs one capture of the screen and no direct reads.
  EXPECT_EQ(fake::Get().captures, 1);
  EXPECT_EQ(fake::Get().directReads, 0);
}

TEST_F(ProbeWindowTest, ExpandedTickShowsTheColourAndThreeCandidates) {
  Start();
  fake::DoubleClick(*Form1, 20, 18);  // bare area
  ASSERT_EQ(Form1->Width(), 320);
  PatchUnderWindow(kPatch);
  fake::Tick();
  EXPECT_EQ(Form1->Label1->Caption(), "[色値] 004A4A94(148,74,74)");
  EXPECT_EQ(Form1->Label3->Caption(), "0");
  EXPECT_EQ(Form1->Label6->Caption(), "[候補1] 0 (0)");
  // The number in brackets is the sum of the channel differences: mask 13 is (140, 99, 82), so
  // against (148, 74, 74) it is 8 + 25 + 8 = 41. Mask 15 ties at 41 and is listed after it.
  EXPECT_EQ(Form1->Label2->Caption(), "[候補2] 13 (41)");
  EXPECT_EQ(Form1->Label4->Caption(), "[候補3] 15 (41)");
  EXPECT_EQ(Form1->Label5->Caption(), "1");

  // The wider window does not widen the strip: a patch just right of it is
  // not seen.
  fake::PaintScreen(kWhite, StripX() + 41, StripY(), 30, 300, 0x000000);
  // If the walk reached column 41, black would replace the colour; instead the last hit stays and
  // only the counter moves on.
  fake::Tick();
  EXPECT_EQ(Form1->Label1->Caption(), "[色値] 004A4A94(148,74,74)");
  EXPECT_EQ(Form1->Label5->Caption(), "2");
}

TEST_F(ProbeWindowTest, ATickThatFindsNothingOnlyAdvancesTheCounter) {
  Start();
  fake::DoubleClick(*Form1, 20, 18);
  PatchUnderWindow(0x0052638C);  // (140, 99, 82)
  fake::Tick();
  ASSERT_EQ(Form1->Label1->Caption(), "[色値] 0052638C(140,99,82)");
  // An empty patch leaves the screen plain white, which the probe does not count as a find.
  fake::PaintScreen(kWhite, 0, 0, 0, 0, kWhite);
  fake::Tick();
  EXPECT_EQ(CurrentColor, (RGBColor{140, 99, 82}));
  EXPECT_EQ(Form1->Label1->Caption(), "[色値] 0052638C(140,99,82)");
  EXPECT_EQ(Form1->Label3->Caption(), "13");
  EXPECT_EQ(Form1->Label6->Caption(), "[候補1] 13 (0)");
  EXPECT_EQ(Form1->Label2->Caption(), "[候補2] 7 (32)");
  EXPECT_EQ(Form1->Label4->Caption(), "[候補3] 8 (40)");
  EXPECT_EQ(Form1->Label5->Caption(), "2");
}

TEST_F(ProbeWindowTest, AFailedReadIsNotTakenForAColour) {
  Start();
  fake::DoubleClick(*Form1, 20, 18);
  PatchUnderWindow(kPatch);
  fake::Tick();
  // Move the window so far down that the strip is off the screen.
  fake::WindowOf(*Form1).top = fake::kDesktopHeight - 10;
  fake::Tick();
  EXPECT_EQ(CurrentColor, (RGBColor{148, 74, 74}));
  EXPECT_EQ(Form1->Label1->Caption(), "[色値] 004A4A94(148,74,74)");
  EXPECT_EQ(Form1->Label3->Caption(), "0");
  EXPECT_EQ(Form1->Label5->Caption(), "2");
}

TEST_F(ProbeWindowTest, CounterWrapsFrom999ToZero) {
  Start();
  fake::Tick(999);
  EXPECT_EQ(Form1->Label5->Caption(), "999");
  // The counter runs from 0 to 999, so the 1000th tick shows 0.
  fake::Tick();
  EXPECT_EQ(Form1->Label5->Caption(), "0");
  fake::Tick();
  EXPECT_EQ(Form1->Label5->Caption(), "1");
}

TEST_F(ProbeWindowTest, ASuspendedTickTouchesNothing) {
  Start();
  PatchUnderWindow(kPatch);
  fake::Tick();
  InputActive = true;
  // A different colour, so that a probe running by mistake would show: Label3 would turn to 13 and
  // CurrentColor to (140, 99, 82).
  PatchUnderWindow(0x0052638C);
  fake::Tick(3);
  EXPECT_EQ(Form1->Label5->Caption(), "1");
  EXPECT_EQ(Form1->Label3->Caption(), "0");
  EXPECT_EQ(CurrentColor, (RGBColor{148, 74, 74}));
  EXPECT_EQ(fake::Get().captures, 1);
}

TEST_F(ProbeWindowTest, AFailureInATickIsReportedAndStillCounted) {
  struct Case {
    const char* name;
    // Called after Start(), so start-up runs undisturbed and the fault first strikes in the tick.
    std::function<void()> fail;
    const char* report;
  } cases[] = {
      {"the screen read",
       [] {
         // The return type must be spelled out, because a lambda that only throws would be deduced
         // to return void.
         fake::Get().screen = [](int, int) -> ColorValue {
           throw std::runtime_error("screen gone");
         };
       },
       "screen gone"},
      {"a failure that is no std::exception",
       [] { fake::Get().screen = [](int, int) -> ColorValue { throw 42; }; }, kUnknownFailureText},
      // The counter's own label: shown after the probe, however it ended.
      {"the counter's label", [] { fake::Get().labelUpdateError = "label gone"; }, "label gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeats the fixture's teardown and setup between cases, so that the box and tick counts
    // start from zero; the executable's path has to be set again after the reset.
    Application->DestroyForms();
    fake::ResetProgram();
    fake::Get().exePath = dir_ + "/colorprobe";
    Start();
    c.fail();
    fake::Tick();
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].kind, fake::Dialog::Error);
    EXPECT_EQ(Dialogs()[0].text, c.report);
    EXPECT_EQ(TickCount, 1);
    EXPECT_EQ(Form1->Label5->Caption(), "1");
    EXPECT_TRUE(Form1->Timer1->Enabled());
  }
}

// Failures in message handlers and in ticks take one path: the first of each
// opens one box; its repeats, inside the box's own loop or after it, are
// counted in the log without a new box.
TEST_F(ProbeWindowTest, EachFailureIsReportedOnceInABoxAndCountedInTheLog) {
  Start();
  fake::Get().log.clear();  // where the masks will be kept
  Form1->OnDblClick = [] { throw std::runtime_error("double click failed"); };
  // Three failures make one box and one log line, as the first repeat count is logged at ten.
  for (int i = 0; i < 3; ++i) fake::DoubleClick(*Form1, 0, 0);
  fake::Get().screen = [](int, int) -> ColorValue { throw std::runtime_error("screen gone"); };
  // Queued after the double-click box is done, so the five nested ticks run inside the "screen
  // gone" box. With the 95 below they make 100 failures, which gives the log lines at 10 and 100.
  fake::Get().whileMessageOpen.push_back([] { fake::Tick(5); });
  fake::Tick(95);
  std::vector<std::string> boxes;
  for (const fake::Dialog& d : Dialogs()) {
    EXPECT_EQ(d.kind, fake::Dialog::Error);
    boxes.push_back(d.text);
  }
  EXPECT_EQ(boxes, (std::vector<std::string>{"double click failed", "screen gone"}));
  EXPECT_EQ(Form1->Label5->Caption(), "100") << "every tick ran, inside the box too";
  EXPECT_EQ(fake::Get().log,
            (std::vector<std::string>{"double click failed", "screen gone",
                                      "screen gone (10 times)", "screen gone (100 times)"}));
}

TEST_F(ProbeWindowTest, DoubleClickTogglesTheViewsButNotOverOtherLabels) {
  Start();
  // The steps share one window, so each starts from the view the last one left. The points at (60,
  // 5), (5, 30) and (200, 60) lie outside the 40 by 21 compact view and need the expanded one.
  struct Step {
    const char* where;
    int x, y;
    int width, clientHeight;
  } steps[] = {
      {"bare area", 20, 18, 320, 64},          {"Label1 does nothing", 60, 5, 320, 64},
      {"Label5 does nothing", 5, 30, 320, 64}, {"Label3", 5, 5, 40, 21},
      {"Label3 again", 5, 5, 320, 64},         {"bare area again", 200, 60, 40, 21},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.where);
    fake::DoubleClick(*Form1, s.x, s.y);
    EXPECT_EQ(Form1->Width(), s.width);
    EXPECT_EQ(Form1->ClientHeight(), s.clientHeight);
  }
}

// The view is kept, not read from the width: under a frame wider than the
// compact view the width alone would never say "compact".
TEST_F(ProbeWindowTest, ViewsToggleUnderAFrameWiderThanTheCompactView) {
  fake::Get().frameX = 30;
  Start();
  PatchUnderWindow(kPatch);
  fake::DoubleClick(*Form1, 0, 0);
  EXPECT_EQ(Form1->ClientHeight(), 64);
  fake::Tick();
  EXPECT_EQ(Form1->Label1->Caption(), "[色値] 004A4A94(148,74,74)") << "the expanded view shows";
  fake::DoubleClick(*Form1, 0, 0);
  EXPECT_EQ(Form1->ClientHeight(), 21);
  EXPECT_EQ(Form1->Width(), 60) << "as narrow as the frame allows";
  fake::DoubleClick(*Form1, 0, 0);
  EXPECT_EQ(Form1->ClientHeight(), 64) << "and expands again";
}

// A window manager may give the window its new size a moment after it was
// asked for; until then a tick would scan from a place inside the window.
TEST_F(ProbeWindowTest, NoProbeUntilTheWindowHasItsNewSize) {
  fake::Get().sizesLag = true;
  Start();
  fake::ApplySizes();
  // Expanding adds 64 - 21 = 43 client rows. At row 100 the patch is still below the window
  // afterwards, so the last tick can find it.
  PatchUnderWindow(kPatch, 10, 100);
  fake::Tick();
  EXPECT_EQ(fake::Get().captures, 1);
  fake::DoubleClick(*Form1, 0, 0);
  fake::Tick(2);
  EXPECT_EQ(fake::Get().captures, 1) << "no scan while the size is pending";
  // A tick during the pending size is skipped whole: it does not advance the counter either.
  EXPECT_EQ(Form1->Label5->Caption(), "1");
  fake::ApplySizes();
  fake::Tick();
  EXPECT_EQ(fake::Get().captures, 2);
  EXPECT_EQ(Form1->Label1->Caption(), "[色値] 004A4A94(148,74,74)");
}

TEST_F(ProbeWindowTest, PressDragsOnlyAfterThePointerCrossedTheBareArea) {
  Start();
  fake::DoubleClick(*Form1, 20, 18);
  const fake::Window& w = fake::WindowOf(*Form1);

  fake::LeftButtonDown(*Form1, 20, 18);
  EXPECT_EQ(w.moveLoops, 0) << "not armed yet";
  fake::MouseMove(*Form1, 60, 5);  // over Label1
  fake::LeftButtonDown(*Form1, 20, 18);
  EXPECT_EQ(w.moveLoops, 0) << "a move over a label does not arm";

  fake::MouseMove(*Form1, 20, 18);
  EXPECT_TRUE(DragArmed);
  // Once armed, a press over a label starts a move as well, and the arming outlasts the first
  // move.
  fake::LeftButtonDown(*Form1, 60, 5);  // over Label1
  EXPECT_EQ(w.moveLoops, 1);
  fake::LeftButtonDown(*Form1, 20, 18);
  EXPECT_EQ(w.moveLoops, 2);
}

TEST_F(ProbeWindowTest, TheStripFollowsTheWindow) {
  Start();
  fake::PaintScreen(kWhite, 100, 100, 30, 30, kPatch);
  fake::Tick();
  EXPECT_EQ(Form1->Label3->Caption(), "番号");
  fake::Window& w = fake::WindowOf(*Form1);
  // Puts the patch at column 10 of the strip, as 100 - 90 = 10. Only the window moves, so the tick
  // must work from its current position.
  w.left = 90;
  w.top = 100 - Form1->Height() - 1 - 20;  // patch 20 rows into the strip
  fake::Tick();
  EXPECT_EQ(Form1->Label3->Caption(), "0");
}

TEST_F(ProbeWindowTest, ClosingEndsTheApplicationAfterSaving) {
  Start();
  fake::CloseBox(*Form1);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(fake::Get().quit);
  // The folder is new for each test, so the mask file can only come from this run.
  EXPECT_TRUE(std::filesystem::exists(MaskPath()));
  EXPECT_TRUE(Dialogs().empty());
}

}  // namespace
