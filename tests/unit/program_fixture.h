// A fixture that starts the program against the fake backend: every
// process-wide variable back to its start value, a fresh temporary folder for
// the executable (so the mask file lies there), and helpers to place a colour
// patch under the window.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake/fake_backend.h"
#include "fake/program_reset.h"
#include "hotkey/key_watch.h"
#include "platform/application.h"
#include "probe/mask_table.h"
#include "probe/probe_state.h"
#include "window/form1.h"

inline constexpr ColorValue kWhite = 0x00FFFFFF;
// (148, 74, 74) as 0x00BBGGRR.
inline constexpr ColorValue kPatch = 0x004A4A94;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetProgram();

    char pattern[] = "/tmp/colorprobe-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fake::Get().exePath = dir_ + "/colorprobe";
  }

  void TearDown() override {
    Application->DestroyForms();
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  // Start-up as the entry point does it.
  void Start() {
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
  }

  std::string MaskPath() const { return dir_ + "/colorprobe.dat"; }

  // The strip's first pixel: one row below the row right under the window.
  int StripX() const { return Form1->Left(); }
  int StripY() const { return Form1->Top() + Form1->Height() + 1; }

  // A patch whose first pixel the walk meets at (dx, dy) inside the strip.
  void PatchUnderWindow(ColorValue patch, int dx = 10, int dy = 20) {
    fake::PaintScreen(kWhite, StripX() + dx, StripY() + dy, 30, 30, patch);
  }

  const std::vector<fake::Dialog>& Dialogs() const { return fake::Get().dialogs; }

  std::string dir_;
};
