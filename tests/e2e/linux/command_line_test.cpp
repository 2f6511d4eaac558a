// The Linux program's command line, run for real with no display: an
// option that ends the program must do so before it needs one (without an X
// display the program would fail with 1 and its own message instead).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "process.h"

using e2e::milliseconds;
using e2e::Output;
using e2e::Process;
using e2e::RunCommandApart;

namespace {

const std::vector<std::string> kNoDisplay{"-DISPLAY", "-WAYLAND_DISPLAY"};

// Every option the program has; --help must list each.
const char* const kOptions[] = {"--help", "--version", "--prompt"};

Output RunProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv{COLORPROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommandApart(argv, kNoDisplay);
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CommandLine, HelpListsEveryOptionInJapanese) {
  const Output help = RunProgram({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(FirstLine(help.out), "使い方: colorprobe [オプション]");
  for (const char* option : kOptions) {
    // One line per option: its name, then what it does.
    bool listed = false;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
      listed = listed || (line.rfind(std::string("  ") + option + " ", 0) == 0 &&
                          line.find("します。") != std::string::npos);
    EXPECT_TRUE(listed) << option << " is not listed in:\n" << help.out;
  }
}

TEST(CommandLine, EachCaseEndsWithItsCodeAndOutput) {
  const std::string usage = RunProgram({"--help"}).out;
  ASSERT_NE(usage, "");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--version"}, 0, "colorprobe " COLORPROBE_VERSION "\n", ""},
      // The first option that ends the program wins.
      {{"--version", "--help"}, 0, "colorprobe " COLORPROBE_VERSION "\n", ""},
      {{"--help", "--version"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "colorprobe: 不明なオプションです: --bogus\n" + usage},
      {{"-h"}, 2, "", "colorprobe: 不明なオプションです: -h\n" + usage},
      {{"--help=all"}, 2, "", "colorprobe: 不明なオプションです: --help=all\n" + usage},
      {{"picture.png"}, 2, "", "colorprobe: 余分な引数です: picture.png\n" + usage},
      // Every argument is checked before any runs: a bad one after --help
      // prints no help on stdout.
      {{"--help", "--bogus"}, 2, "", "colorprobe: 不明なオプションです: --bogus\n" + usage},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const Output got = RunProgram(c.args);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }
}

// Without arguments the program starts, which needs a display: here it says
// that there is none.
TEST(CommandLine, NoArgumentsStartsTheProgram) {
  const Output got = RunProgram({});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_NE(got.err.find("DISPLAY"), std::string::npos) << got.err;
}

// `--prompt` among the sockets of other programs of this user, in a private
// runtime folder: a program that is stalled (its queue of connections full)
// is passed over and named, never waited for; a socket whose program is gone
// is removed; a program still starting (hidden name) is left alone; a live
// one is told.
class PromptSender : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/colorprobe-prompt-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    folder_ = runtime_ + "/colorprobe";
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
    std::filesystem::remove_all(runtime_);
  }

  int Socket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fds_.push_back(fd);
    return fd;
  }
  sockaddr_un Address(const std::string& name) const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_ + "/" + name;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
  }
  int Bind(const std::string& name) {
    const int fd = Socket();
    const sockaddr_un address = Address(name);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  // A program that takes no connection: its queue is filled up.
  void Stalled(const std::string& name) {
    ASSERT_EQ(::listen(Bind(name), 0), 0);
    const sockaddr_un address = Address(name);
    for (int i = 0; i < 64; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fds_.push_back(fd);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
        return;
      }
    }
    FAIL() << "the queue of " << name << " never filled";
  }
  // A socket left by a program that crashed refuses connections.
  void Gone(const std::string& name) {
    Bind(name);
    ::close(fds_.back());
    fds_.pop_back();
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(folder_ + "/" + name));
  }

  // The listening socket `live` was sent exactly the request, once.
  static void ExpectPromptRequest(int live) {
    const int client = ::accept(live, nullptr, nullptr);
    ASSERT_GE(client, 0);
    char request[16] = {};
    EXPECT_EQ(::recv(client, request, sizeof request - 1, 0), 7);
    EXPECT_STREQ(request, "prompt\n");
    ::close(client);
  }

  // The sender's exit code and stderr; nullopt when it did not end.
  std::optional<Output> Send() {
    Process sender({"sh", "-c", "exec \"$0\" --prompt 2>&1", COLORPROBE},
                   {"XDG_RUNTIME_DIR=" + runtime_, "-DISPLAY", "-WAYLAND_DISPLAY"});
    // Generous: a sender blocked on a stalled program never ends at all.
    const std::optional<int> status = sender.Wait(milliseconds(10000));
    if (!status) return std::nullopt;
    Output got;
    got.status = *status;
    for (const std::string& line : sender.Lines()) got.err += line + "\n";
    return got;
  }

  std::string runtime_, folder_;
  std::vector<int> fds_;
};

TEST_F(PromptSender, AStalledProgramIsPassedOverAndNamed) {
  Stalled("4242");
  const std::optional<Output> got = Send();
  ASSERT_TRUE(got) << "--prompt hangs on a program that takes no connection";
  EXPECT_EQ(got->status, 1);
  EXPECT_EQ(got->err, "colorprobe: プロセス 4242 の colorprobe が応答しません。\n");
  EXPECT_TRUE(Exists("4242")) << "the socket of a running program was removed";
}

TEST_F(PromptSender, TellsTheLiveRemovesTheGoneAndLeavesTheStarting) {
  const int live = Bind("100");
  ASSERT_EQ(::listen(live, 8), 0);
  Stalled("101");
  Gone("102");
  Bind(".103-starting");  // bound, not yet listening: it would refuse
  const std::optional<Output> got = Send();
  ASSERT_TRUE(got) << "--prompt hangs";
  EXPECT_EQ(got->status, 0);
  EXPECT_EQ(got->err, "colorprobe: プロセス 101 の colorprobe が応答しません。\n");
  EXPECT_FALSE(Exists("102")) << "the socket of a program that is gone was left";
  EXPECT_TRUE(Exists(".103-starting")) << "the socket of a starting program was removed";
  EXPECT_TRUE(Exists("101"));

  ExpectPromptRequest(live);
}

TEST_F(PromptSender, NoProgramIsSaidPlainly) {
  Gone("200");
  const std::optional<Output> got = Send();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 1);
  EXPECT_EQ(got->err, "colorprobe: 起動中の colorprobe が見つかりません。\n");
  EXPECT_FALSE(Exists("200"));
}

// A run as root with the user's runtime folder (plain `su`) leaves a
// colorprobe/ folder that is root's; a folder open to others is no better.
// The user's programs then listen in colorprobe-<uid>/ beside it, and
// `--prompt` finds them there.
TEST_F(PromptSender, FindsProgramsBesideAFolderThatIsNotThisUsers) {
  struct Case {
    const char* name;
    bool asRoot;  // only root can give a folder to another user
    uid_t owner;
    mode_t mode;
  } cases[] = {
      {"another user's", true, 65534, 0700},  // nobody
      {"open to others", false, ::getuid(), 0755},
  };
  const std::string beside = runtime_ + "/colorprobe-" + std::to_string(::getuid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRoot && ::getuid() != 0) {
      std::printf("(as root only: a folder of %s)\n", c.name);
      continue;
    }
    ASSERT_EQ(::chown(folder_.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), c.mode), 0);
    std::filesystem::remove_all(beside);
    ASSERT_EQ(::mkdir(beside.c_str(), 0700), 0);
    const std::string primary = folder_;
    folder_ = beside;
    const int live = Bind("300");
    folder_ = primary;
    ASSERT_EQ(::listen(live, 8), 0);
    const std::optional<Output> got = Send();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->err, "");
    ASSERT_EQ(got->status, 0);  // nothing to accept otherwise
    ExpectPromptRequest(live);
  }
}

}  // namespace
