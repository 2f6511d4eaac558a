// The Linux program's command line, run for real with no display: an
// option that ends the program must do so before it needs one (without an X
// display the program would fail with 1 and its own message instead).
#include <gtest/gtest.h>

#include <sstream>

#include "process.h"

using e2e::Output;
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

}  // namespace
