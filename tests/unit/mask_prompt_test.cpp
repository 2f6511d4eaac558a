#include "hotkey/mask_prompt.h"

#include "program_fixture.h"

namespace {

class MaskPromptTest : public ProgramTest {
 protected:
  // One tick with Esc down, then one with it up.
  void TapEscape() {
    fake::SetKey(VK_ESCAPE, true);
    fake::Tick();
    fake::SetKey(VK_ESCAPE, false);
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
  fake::SetKey(VK_ESCAPE, true);
  fake::Tick(5);
  EXPECT_EQ(Prompts(), 1);
  fake::SetKey(VK_ESCAPE, false);
  fake::Tick();
  fake::SetKey(VK_ESCAPE, true);
  fake::Tick();
  EXPECT_EQ(Prompts(), 2);
}

TEST_F(MaskPromptTest, KeysAlreadyDownAtStartAreNotPresses) {
  fake::SetKey(VK_ESCAPE, true);
  Start();
  fake::Get().prompts.push_back({std::nullopt, {}});
  fake::Tick(3);
  EXPECT_EQ(Prompts(), 0);
  fake::SetKey(VK_ESCAPE, false);
  fake::Tick();
  fake::SetKey(VK_ESCAPE, true);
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
                                   fake::SetKey(VK_ESCAPE, false);
                                   fake::Tick();
                                   fake::SetKey(VK_ESCAPE, true);
                                   fake::Tick();
                                 }});
  fake::SetKey(VK_ESCAPE, true);
  fake::Tick();  // opens the prompt; its own probe runs after the prompt closes
  EXPECT_EQ(Prompts(), 1);
  EXPECT_EQ(MaskColors[4], (MaskColor{148, 74, 74})) << "the colour from when Esc went down";
  EXPECT_FALSE(InputActive);
  EXPECT_EQ(fake::Get().captures, capturesBefore + 1) << "only the outer tick probed";
  EXPECT_EQ(Form1->Label5->Caption(), "2");
  EXPECT_TRUE(KeyStates[VK_ESCAPE]) << "the nested polls kept the key states current";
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

}  // namespace
