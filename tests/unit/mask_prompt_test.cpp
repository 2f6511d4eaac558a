#include "hotkey/mask_prompt.h"

#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>

#include "program_fixture.h"

namespace {

class MaskPromptTest : public ProgramTest {
 protected:
  // One tick with Esc down, then one with it up.
  void TapEscape() {
    fake::SetKey(vk::Escape, true);
    fake::Tick();
    fake::SetKey(vk::Escape, false);
    fake::Tick();
  }
  int Prompts() const {
    int n = 0;
    for (const fake::Dialog& d : Dialogs()) n += d.kind == fake::Dialog::Prompt;
    return n;
  }
  void Answer(const char* text) { fake::Get().prompts.push_back({std::string(text), {}}); }
};

TEST_F(MaskPromptTest, EscapeOpensThePromptAndTeachesTheCurrentColour) {
  Start();
  PatchUnderWindow(kPatch);
  fake::Tick();
  Answer("5");
  TapEscape();
  ASSERT_EQ(Prompts(), 1);
  EXPECT_EQ(Dialogs()[0].caption, "ユーザ設定");
  EXPECT_EQ(Dialogs()[0].text, "現在の色値を何番のマスクの色値として設定しますか？(0-29)");
  EXPECT_EQ(MaskColors[5], (MaskColor{148, 74, 74}));
  EXPECT_FALSE(InputActive);
  // The application was brought to the front first.
  ASSERT_FALSE(fake::Get().calls.empty());
  EXPECT_EQ(fake::Get().calls.front().rfind("bring ", 0), 0u);
}

TEST_F(MaskPromptTest, EntriesOutsideZeroToTwentyNineShowTheRangeMessage) {
  struct Case {
    const char* entry;
    int slot;  // 0: nothing stored
  } cases[] = {
      {"0", 30},  {"29", 29}, {" 7", 7}, {"$A", 10},  {"30", 0},   {"-1", 0},
      {"abc", 0}, {"", 0},    {"7 ", 0}, {"0x1F", 0}, {"x1d", 29},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.entry + "'");
    MaskColors = kDefaultMasks;
    CurrentColor = {1, 2, 3};
    fake::Get().dialogs.clear();
    Answer(c.entry);
    TapEscape();
    for (int slot = 1; slot <= kMaskSlots; ++slot)
      EXPECT_EQ(MaskColors[slot], (slot == c.slot ? MaskColor{1, 2, 3} : kDefaultMasks[slot]))
          << "slot " << slot;
    const bool rangeMessage = Dialogs().size() == 2 && Dialogs()[1].kind == fake::Dialog::Message &&
                              Dialogs()[1].text == "0～29の範囲内の整数を入力してください。";
    EXPECT_EQ(rangeMessage, c.slot == 0);
    EXPECT_FALSE(InputActive);
  }
}

TEST_F(MaskPromptTest, CancelStoresNothingAndSaysNothing) {
  Start();
  CurrentColor = {1, 2, 3};
  fake::Get().prompts.push_back({std::nullopt, {}});
  TapEscape();
  EXPECT_EQ(Prompts(), 1);
  EXPECT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(MaskColors, kDefaultMasks);
  EXPECT_FALSE(InputActive);
}

TEST_F(MaskPromptTest, EscapeBeforeAnySampleTeachesBlack) {
  Start();
  Answer("3");
  TapEscape();
  EXPECT_EQ(MaskColors[3], (MaskColor{0, 0, 0}));
}

TEST_F(MaskPromptTest, EscapeHeldOverSeveralTicksOpensOnePrompt) {
  Start();
  fake::Get().prompts.push_back({std::nullopt, {}});
  fake::Get().prompts.push_back({std::nullopt, {}});
  fake::SetKey(vk::Escape, true);
  fake::Tick(5);
  EXPECT_EQ(Prompts(), 1);
  fake::SetKey(vk::Escape, false);
  fake::Tick();
  fake::SetKey(vk::Escape, true);
  fake::Tick();
  EXPECT_EQ(Prompts(), 2);
}

TEST_F(MaskPromptTest, KeysAlreadyDownAtStartAreNotPresses) {
  fake::SetKey(vk::Escape, true);
  Start();
  fake::Get().prompts.push_back({std::nullopt, {}});
  fake::Tick(3);
  EXPECT_EQ(Prompts(), 0);
  fake::SetKey(vk::Escape, false);
  fake::Tick();
  fake::SetKey(vk::Escape, true);
  fake::Tick();
  EXPECT_EQ(Prompts(), 1);
}

TEST_F(MaskPromptTest, TicksWhileThePromptIsOpenPollKeysButDoNotProbe) {
  Start();
  PatchUnderWindow(kPatch);
  fake::Tick();
  ASSERT_EQ(Form1->Label5->Caption(), "1");
  const int capturesBefore = fake::Get().captures;
  fake::Get().prompts.push_back({std::string("4"), [this] {
                                   EXPECT_TRUE(InputActive);
                                   PatchUnderWindow(0x0052638C);
                                   fake::Tick(3);
                                   // Esc released and pressed again inside the prompt: its
                                   // own cancel key, which opens nothing here.
                                   fake::SetKey(vk::Escape, false);
                                   fake::Tick();
                                   fake::SetKey(vk::Escape, true);
                                   fake::Tick();
                                 }});
  fake::SetKey(vk::Escape, true);
  fake::Tick();  // opens the prompt; its own probe runs after the prompt closes
  EXPECT_EQ(Prompts(), 1);
  EXPECT_EQ(MaskColors[4], (MaskColor{148, 74, 74})) << "the colour from when Esc went down";
  EXPECT_FALSE(InputActive);
  EXPECT_EQ(fake::Get().captures, capturesBefore + 1) << "only the outer tick probed";
  EXPECT_EQ(Form1->Label5->Caption(), "2");
  EXPECT_TRUE(KeyStates[vk::Escape]) << "the nested polls kept the key states current";
  // Still held after the prompt: no new prompt until released and pressed again.
  fake::Tick();
  EXPECT_EQ(Prompts(), 1);
}

TEST_F(MaskPromptTest, ForceForegroundAttachesToAnotherThreadAndAlwaysDetaches) {
  Start();
  const WindowHandle self = Form1->Handle();
  const std::string bring = "bring " + std::to_string(self);
  struct Case {
    const char* name;
    bool foregroundIsOurs;
    bool bringSucceeds;
    std::vector<std::string> calls;
  } cases[] = {
      {"our own thread has the foreground", true, true, {bring}},
      {"another thread has it", false, true, {"attach 1->7", bring, "detach 1->7"}},
      {"bringing fails", false, false, {"attach 1->7", bring, "detach 1->7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Get().calls.clear();
    fake::Get().foreground = c.foregroundIsOurs ? self : 0x9999;
    fake::Get().foregroundThread = 7;
    fake::Get().bringToTopSucceeds = c.bringSucceeds;
    EXPECT_EQ(ForceForeground(self), c.bringSucceeds);
    EXPECT_EQ(fake::Get().calls, c.calls);
  }
}

// Only what is typed while a dialog is open is its own: Esc pressed once it
// has closed, before the next tick, opens the prompt.
TEST_F(MaskPromptTest, EscapeRightAfterADialogClosedOpensThePrompt) {
  Start();
  ASSERT_FALSE(MakeUnwritable(dir_)) << "saves must fail";
  fake::Get().questions.push_back(false);  // the failed save at close: stay
  fake::CloseBox(*Form1);
  ASSERT_EQ(Dialogs().size(), 1u);
  fake::Get().prompts.push_back({std::nullopt, {}});
  fake::SetKey(vk::Escape, true);
  fake::Tick();
  EXPECT_EQ(Prompts(), 1);
}

// Win32 may report the tap that closed a dialog only after the read at its
// close found the key quiet (seen under Wine, where the prompt then came back
// by itself), and Wine's resync of the key may come after the first tick
// that follows: there a tap first reported within 700 ms of the close (ticks
// are 300 ms apart) is the dialog's, at whichever tick. Where each report is
// a real press (X11, `--prompt`), it opens the prompt. Either way a tap
// reported later does.
struct LateTapCase {
  const char* name;
  bool reportsMayLag;
  int quietTicks;  // ticks between the close and the one the tap is reported at
  bool opens;
};
void PrintTo(const LateTapCase& c, std::ostream* out) { *out << c.name; }

class LateTapTest : public MaskPromptTest, public ::testing::WithParamInterface<LateTapCase> {};

TEST_P(LateTapTest, TapReportedSoonAfterADialogClosed) {
  const LateTapCase& c = GetParam();
  fake::Get().pressReportsMayLag = c.reportsMayLag;
  Start();
  fake::Get().prompts.push_back({std::nullopt, [] { fake::SetKey(vk::Escape, false); }});
  fake::SetKey(vk::Escape, true);
  fake::Tick();
  ASSERT_EQ(Prompts(), 1);
  ASSERT_FALSE(KeyStates[vk::Escape]) << "the read at the close found Esc up";

  const auto tap = [] {
    fake::Get().prompts.push_back({std::nullopt, {}});
    fake::SetKey(vk::Escape, true);
    fake::SetKey(vk::Escape, false);
    fake::Tick();
  };
  fake::Tick(c.quietTicks);
  ASSERT_EQ(Prompts(), 1);
  tap();
  const int prompts = c.opens ? 2 : 1;
  EXPECT_EQ(Prompts(), prompts);
  EXPECT_FALSE(KeyStates[vk::Escape]);
  fake::Tick(2);  // 900 ms past the close of any prompt that opened there
  tap();
  EXPECT_EQ(Prompts(), prompts + 1) << "a tap reported later opens the prompt";
}

INSTANTIATE_TEST_SUITE_P(BothReports, LateTapTest,
                         ::testing::Values(LateTapCase{"Win32_FirstTick", true, 0, false},
                                           LateTapCase{"Win32_SecondTick", true, 1, false},
                                           LateTapCase{"Win32_ThirdTick", true, 2, true},
                                           LateTapCase{"X11_FirstTick", false, 0, true},
                                           LateTapCase{"X11_SecondTick", false, 1, true}),
                         [](const ::testing::TestParamInfo<LateTapCase>& test) {
                           return std::string(test.param.name);
                         });

// Keys typed into any dialog of the program are that dialog's own: the Esc
// that closes it opens no prompt afterwards, whether it was tapped or is
// still held as the dialog closes (then it counts only once released and
// pressed again).
enum class Press { Tap, Held };
void PrintTo(Press press, std::ostream* out) { *out << (press == Press::Tap ? "tapped" : "held"); }

class DialogKeysTest : public MaskPromptTest,
                       public ::testing::WithParamInterface<std::tuple<std::string, Press>> {
 protected:
  // Starts the program and opens the dialog; `inDialog` runs while it is open.
  void OpenDialog(const std::string& which, const std::function<void()>& inDialog) {
    // The prompt and its range message open on an Esc, which is let go and
    // pressed again in them.
    const auto releaseThen = [inDialog] {
      fake::SetKey(vk::Escape, false);
      fake::Tick();
      inDialog();
    };
    if (which == "LoadFailureAtStart") {
      ASSERT_EQ(mkdir(MaskPath().c_str(), 0755), 0);
      fake::Get().whileMessageOpen.push_back(inDialog);
      Start();
    } else {
      Start();
    }
    if (which == "MaskPrompt") {
      fake::Get().prompts.push_back({std::nullopt, releaseThen});
      fake::SetKey(vk::Escape, true);
      fake::Tick();
    } else if (which == "RangeMessage") {
      Answer("30");
      fake::Get().whileMessageOpen.push_back(releaseThen);
      fake::SetKey(vk::Escape, true);
      fake::Tick();
    } else if (which == "SaveFailureAtClose") {
      ASSERT_FALSE(MakeUnwritable(dir_)) << "saves must fail";
      fake::Get().questions.push_back({false, inDialog});
      fake::CloseBox(*Form1);
      ASSERT_FALSE(Application->Terminated());
    } else if (which == "TickFailureReport") {
      fake::Get().screen = [](int, int) -> ColorValue { throw std::runtime_error("screen gone"); };
      fake::Get().whileMessageOpen.push_back([inDialog] {
        fake::Get().screen = [](int, int) { return kWhite; };
        inDialog();
      });
      fake::Tick();
    }
  }
};

TEST_P(DialogKeysTest, EscapeTypedIntoTheDialogOpensNoPromptAfterIt) {
  const auto& [which, press] = GetParam();
  OpenDialog(which, [press = press] {
    fake::SetKey(vk::Escape, true);
    if (press == Press::Tap) fake::SetKey(vk::Escape, false);
  });
  ASSERT_TRUE(fake::Get().prompts.empty() && fake::Get().questions.empty() &&
              fake::Get().whileMessageOpen.empty())
      << "the dialog did not open";
  const int prompts = Prompts();
  fake::Tick(2);
  fake::SetKey(vk::Escape, false);
  fake::Tick();
  EXPECT_EQ(Prompts(), prompts) << "the Esc typed into the dialog opened the prompt";
  EXPECT_FALSE(InputActive);

  // The key watch is not left deaf: the next press opens it.
  fake::SetKey(vk::Escape, true);
  fake::Tick();
  EXPECT_EQ(Prompts(), prompts + 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryDialog, DialogKeysTest,
    ::testing::Combine(::testing::Values("MaskPrompt", "RangeMessage", "LoadFailureAtStart",
                                         "SaveFailureAtClose", "TickFailureReport"),
                       ::testing::Values(Press::Tap, Press::Held)),
    [](const ::testing::TestParamInfo<DialogKeysTest::ParamType>& test) {
      return std::get<0>(test.param) +
             (std::get<1>(test.param) == Press::Tap ? "_Tapped" : "_Held");
    });

}  // namespace
