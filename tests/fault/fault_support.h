// Helpers for the fault tests of saving and loading: a scratch folder on the
// real file system that cleans up after itself (mounts included), mounts made
// in a mount namespace of the test process's own, raw file access that does
// not go through the code under test, and a fixture that runs the program's
// window against the fake backend with its executable in a chosen folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_backend.h"
#include "probe/mask_table.h"

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under $TMPDIR (or /tmp). The destructor undoes the mounts
// made through it, gives write permission back and removes everything.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Mounts in the process's private mount namespace; nullopt on success,
  // otherwise the reason it could not be done (not root, no permission).
  std::optional<std::string> MountTmpfs(const std::string& target, const std::string& options);
  std::optional<std::string> BindReadOnly(const std::string& target);
  // Undoes the newest mount.
  void Unmount();

 private:
  std::string path_;
  std::vector<std::string> mounts_;
};

// Reads and writes whole files with plain system calls.
std::optional<Bytes> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);

// Enough of a file's identity to tell it was neither replaced nor written:
// replacing makes a new inode, writing moves the change time.
struct Identity {
  mode_t mode = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changedNs = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};
Identity IdentityOf(const std::string& path);

// True when a save's temporary file (`path`.tmp-…) is left in its folder.
bool TempLeftBeside(const std::string& path);

// The file bytes of a table, written out here from the layout rather than by
// the code under test.
Bytes EncodeTable(const MaskTable& table);
// Every component of the defaults turned into 255 minus itself: differs from
// the defaults in every byte.
MaskTable InvertedDefaults();

// Runs Form1 as the program does, with the executable at `exeDir`/colorprobe.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void UseExeFolder(const std::string& exeDir);
  void Start();
  std::string MaskPath() const;
  const std::vector<fake::Dialog>& Dialogs() const { return fake::Get().dialogs; }
};
