// Saving at close onto a folder that refuses the file, for the reasons a real
// file system gives: the folder is a file, it is mounted read-only, the disk
// is full, no inode is left. Each time the user is asked before anything
// taught is dropped, "No" keeps the window open with the old file as it was,
// and once the fault is gone the next close saves what was taught.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "fault_support.h"
#include "platform/application.h"
#include "probe/mask_table.h"
#include "storage/mask_file.h"
#include "window/form1.h"

namespace {

struct SaveFault {
  const char* name;
  // Readies the empty folder `app` before the old file goes in, then breaks
  // it so saving there fails. Either gives a reason to skip when this machine
  // cannot stage the fault.
  std::function<std::optional<std::string>(Scratch&, const std::string& app)> prepare;
  std::function<std::optional<std::string>(Scratch&, const std::string& app)> breakFolder;
  std::function<void(Scratch&, const std::string& app)> repair;
  int error;  // what the save reports
  bool oldFile = true;
};

// Names the case in failure messages.
void PrintTo(const SaveFault& fault, std::ostream* out) { *out << fault.name; }

std::optional<std::string> Nothing(Scratch&, const std::string&) { return std::nullopt; }

// Fills the file system at `dir` with one growing file.
void FillBlocks(const std::string& dir) {
  const std::string filler = dir + "/filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string chunk(4096, 'x');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  const int err = errno;
  ::close(fd);
  ASSERT_EQ(err, ENOSPC) << std::strerror(err);
}

// Takes every inode left at `dir` with empty files.
void FillInodes(const std::string& dir) {
  for (int i = 0;; ++i) {
    const std::string name = dir + "/inode" + std::to_string(i);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
      return;
    }
    ::close(fd);
  }
}

void RemoveFillers(const std::string& dir) {
  ::unlink((dir + "/filler").c_str());
  for (int i = 0; ::unlink((dir + "/inode" + std::to_string(i)).c_str()) == 0; ++i) {
  }
}

const SaveFault kFaults[] = {
    {"FolderIsAFile", Nothing,
     [](Scratch&, const std::string& app) -> std::optional<std::string> {
       if (::rmdir(app.c_str()) != 0) return std::string("rmdir: ") + std::strerror(errno);
       WriteAll(app, {1, 2, 3});
       return std::nullopt;
     },
     [](Scratch&, const std::string& app) {
       ASSERT_EQ(::unlink(app.c_str()), 0);
       ASSERT_EQ(::mkdir(app.c_str(), 0755), 0);
     },
     ENOTDIR, false},
    {"ReadOnlyFolder", Nothing,
     [](Scratch& scratch, const std::string& app) -> std::optional<std::string> {
       // Permissions do not stop root; a read-only mount does.
       if (::geteuid() == 0) return scratch.BindReadOnly(app);
       ::chmod(app.c_str(), 0555);
       return std::nullopt;
     },
     [](Scratch& scratch, const std::string& app) {
       if (::geteuid() == 0)
         scratch.Unmount();
       else
         ::chmod(app.c_str(), 0755);
     },
     ::geteuid() == 0 ? EROFS : EACCES},
    {"DiskFull",
     [](Scratch& scratch, const std::string& app) { return scratch.MountTmpfs(app, "size=64k"); },
     [](Scratch&, const std::string& app) -> std::optional<std::string> {
       FillBlocks(app);
       return std::nullopt;
     },
     [](Scratch&, const std::string& app) { RemoveFillers(app); }, ENOSPC},
    {"NoInodeLeft",
     [](Scratch& scratch, const std::string& app) {
       return scratch.MountTmpfs(app, "size=1m,nr_inodes=8");
     },
     [](Scratch&, const std::string& app) -> std::optional<std::string> {
       FillInodes(app);
       return std::nullopt;
     },
     [](Scratch&, const std::string& app) { RemoveFillers(app); }, ENOSPC},
};

class SaveFaultTest : public WindowTest, public ::testing::WithParamInterface<SaveFault> {};

TEST_P(SaveFaultTest, AsksBeforeDroppingTaughtMasksAndSavesOnceTheFaultIsGone) {
  const SaveFault& fault = GetParam();
  Scratch scratch;
  const std::string app = scratch / "app";
  ASSERT_EQ(::mkdir(app.c_str(), 0755), 0);
  UseExeFolder(app);
  if (auto why = fault.prepare(scratch, app)) GTEST_SKIP() << *why;
  const Bytes old = EncodeTable(InvertedDefaults());
  if (fault.oldFile) WriteAll(MaskPath(), old);

  // The folder breaks while the program runs: one unwritable at start would
  // have the file kept in the user's own folder instead.
  Start();
  ASSERT_TRUE(Dialogs().empty()) << Dialogs()[0].text;
  ASSERT_EQ(MaskFilePath(), MaskPath());
  if (auto why = fault.breakFolder(scratch, app)) GTEST_SKIP() << *why;
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(MaskColors, fault.oldFile ? InvertedDefaults() : kDefaultMasks);
  SetMask(5, 1, 2, 3);
  const MaskTable taught = MaskColors;

  fake::Get().questions.push_back(false);
  fake::CloseBox(*Form1);
  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(Dialogs()[0].kind, fake::Dialog::Question);
  EXPECT_EQ(Dialogs()[0].text, std::string(kSaveFailedText) + "\n" + MaskPath() + "\n" +
                                   std::strerror(fault.error) + "\n\n" + kSaveFailedTail);
  EXPECT_FALSE(Application->Terminated()) << "No keeps the window open";
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_EQ(MaskColors, taught);
  EXPECT_EQ(ReadAll(MaskPath()), fault.oldFile ? std::optional<Bytes>(old) : std::nullopt);
  EXPECT_FALSE(TempLeftBeside(MaskPath())) << "no temporary file is left behind";

  fault.repair(scratch, app);
  ASSERT_FALSE(HasFatalFailure());
  fake::CloseBox(*Form1);
  EXPECT_EQ(Dialogs().size(), 1u) << "no further question";
  EXPECT_TRUE(Application->Terminated());
  const std::optional<Bytes> saved = ReadAll(MaskPath());
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, EncodeTable(taught));
  EXPECT_EQ(Bytes(saved->begin() + 15, saved->begin() + 18), (Bytes{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
