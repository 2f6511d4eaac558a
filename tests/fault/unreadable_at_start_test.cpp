// Something at the mask file's path that cannot be read as a file at start-up:
// the failure is reported with the system's reason, probing goes on with the
// defaults, and at close the thing is not replaced unless the user says so.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>

#include "fault_support.h"
#include "platform/application.h"
#include "probe/mask_table.h"
#include "window/form1.h"

namespace {

struct Unreadable {
  const char* name;
  // Puts the thing at `path`; gives a reason to skip when it cannot.
  std::function<std::optional<std::string>(const std::string& path)> make;
  int error;  // what the read reports
  // Whether a save after "Yes" can replace it; otherwise it fails with
  // `saveError` and is asked about again.
  bool replaceable;
  int saveError = 0;
};

// Names the case in failure messages.
void PrintTo(const Unreadable& thing, std::ostream* out) { *out << thing.name; }

const Unreadable kCases[] = {
    {"Directory",
     [](const std::string& path) -> std::optional<std::string> {
       if (::mkdir(path.c_str(), 0755) != 0) return std::strerror(errno);
       WriteAll(path + "/kept", {1});
       return std::nullopt;
     },
     EISDIR, false, EISDIR},
    {"Socket",
     [](const std::string& path) -> std::optional<std::string> {
       sockaddr_un addr{};
       addr.sun_family = AF_UNIX;
       if (path.size() >= sizeof addr.sun_path) return "path too long for a socket";
       std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
       const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
       const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
       const int err = errno;
       ::close(fd);
       if (rc != 0) return std::string("bind: ") + std::strerror(err);
       return std::nullopt;
     },
     ENXIO, true},
    {"NoReadPermission",
     [](const std::string& path) -> std::optional<std::string> {
       if (::geteuid() == 0) return "root reads a file whatever its mode";
       WriteAll(path, EncodeTable(InvertedDefaults()));
       ::chmod(path.c_str(), 0);
       return std::nullopt;
     },
     EACCES, true},
};

class UnreadableAtStartTest : public WindowTest, public ::testing::WithParamInterface<Unreadable> {
 protected:
  // Starts over the unreadable thing, checks the report, teaches mask 5.
  void StartOverIt() {
    UseExeFolder(scratch_.Path());
    if (auto why = GetParam().make(MaskPath())) GTEST_SKIP() << *why;
    before_ = IdentityOf(MaskPath());
    Start();
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].kind, fake::Dialog::Message);
    EXPECT_EQ(Dialogs()[0].text, std::string(kLoadFailedText) + "\n" + MaskPath() + "\n" +
                                     std::strerror(GetParam().error) + "\n\n" + kLoadFailedTail);
    EXPECT_EQ(MaskColors, kDefaultMasks);
    EXPECT_TRUE(Form1->Timer1->Enabled());
    SetMask(5, 1, 2, 3);
  }

  const fake::Dialog& OverwriteQuestion() const {
    static const fake::Dialog none{};
    if (Dialogs().size() < 2) return none;
    EXPECT_EQ(Dialogs()[1].kind, fake::Dialog::Question);
    return Dialogs()[1];
  }

  Scratch scratch_;
  Identity before_;
};

TEST_P(UnreadableAtStartTest, NoLeavesItAsItWas) {
  StartOverIt();
  if (IsSkipped() || HasFatalFailure()) return;
  fake::Get().questions.push_back(false);
  fake::CloseBox(*Form1);
  ASSERT_EQ(Dialogs().size(), 2u);
  EXPECT_EQ(OverwriteQuestion().text, std::string(kOverwriteUnreadText) + "\n" + MaskPath());
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(IdentityOf(MaskPath()), before_);
  EXPECT_FALSE(TempLeftBeside(MaskPath()));
}

TEST_P(UnreadableAtStartTest, YesReplacesItOrAsksAgainWhenThatFails) {
  StartOverIt();
  if (IsSkipped() || HasFatalFailure()) return;
  const Unreadable& c = GetParam();
  fake::Get().questions = {true, false};
  fake::CloseBox(*Form1);
  EXPECT_EQ(OverwriteQuestion().text, std::string(kOverwriteUnreadText) + "\n" + MaskPath());
  if (c.replaceable) {
    EXPECT_EQ(Dialogs().size(), 2u);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(ReadAll(MaskPath()), EncodeTable(MaskColors));
    EXPECT_EQ(MaskColors[5], (MaskColor{1, 2, 3}));
  } else {
    ASSERT_EQ(Dialogs().size(), 3u);
    EXPECT_EQ(Dialogs()[2].text, std::string(kSaveFailedText) + "\n" + MaskPath() + "\n" +
                                     std::strerror(c.saveError) + "\n\n" + kSaveFailedTail);
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(IdentityOf(MaskPath()), before_);
  }
  EXPECT_FALSE(TempLeftBeside(MaskPath()));
}

INSTANTIATE_TEST_SUITE_P(Things, UnreadableAtStartTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening a FIFO for reading waits for a writer; start-up must not.
TEST(FifoAtStart, StartUpGoesOnWithoutAWriter) {
  Scratch scratch;
  ASSERT_EQ(::mkfifo((scratch / "colorprobe.dat").c_str(), 0644), 0) << std::strerror(errno);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fake::Reset();
    fake::Get().exePath = scratch / "colorprobe";
    Application->CreateForm(Form1);
    ::_exit(Form1->Timer1->Enabled() ? 0 : 3);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "start-up still waiting on the FIFO after 10 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the timer did not start";
}

}  // namespace
