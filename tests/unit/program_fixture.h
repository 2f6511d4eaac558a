// A fixture that starts the program against the fake backend: every
// process-wide variable back to its start value, a fresh temporary folder for
// the executable (so the mask file lies there), and helpers to place a colour
// patch under the window.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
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

// Makes `folder` refuse new files: immutable for root, whom permissions do not
// stop, read-only for anyone else. The reason when it cannot be done.
inline std::optional<std::string> MakeUnwritable(const std::string& folder) {
  if (::geteuid() != 0) {
    if (::chmod(folder.c_str(), 0555) != 0) return std::string("chmod: ") + std::strerror(errno);
    return std::nullopt;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  int flags = 0;
  int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
  if (rc == 0) {
    flags |= FS_IMMUTABLE_FL;
    rc = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::string("cannot make the folder immutable: ") + std::strerror(err);
  return std::nullopt;
}

// Undoes MakeUnwritable; harmless on any folder.
inline void MakeWritable(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }
  ::chmod(folder.c_str(), 0755);
}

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
    MakeWritable(dir_);
    std::error_code ec;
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
