// The Linux program's command line. Each option is one row of kOptions: its
// name, its line in the usage, its paragraph in the manual page, and what it
// does. The usage lists the rows; scripts/option-list.pl reads them for the
// manual page and the guide, so a new option is a new row and nothing else.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/gtk/prompt/prompt_socket.h"

namespace plat {

namespace {

constexpr int kExitUsage = 2;

struct Option {
  std::string_view name;
  std::string_view help;
  std::string_view manual;  // English, for the manual page
  // The option's work. An exit code ends the program before it opens a
  // window; nullopt lets it start.
  std::optional<int> (*run)();
};

std::optional<int> PrintHelp();
std::optional<int> PrintVersion();
std::optional<int> Prompt() { return gtk::SendPrompt(); }

constexpr Option kOptions[] = {
    {"--help", "この説明を表示して終了します。", "Print the usage (in Japanese) and exit.",
     PrintHelp},
    {"--version", "バージョンを表示して終了します。", "Print the version and exit.", PrintVersion},
    {"--prompt",
     "起動中の colorprobe に、Esc を押したのと同じ合図を送ります。"
     "Wayland のデスクトップでは Esc のキー割り当てにこのコマンドを指定します。",
     "Tell every running colorprobe of the same user that Esc went down, so that it opens its "
     "prompt: for a desktop key binding where Esc does not reach X programs. Exits with "
     "status 1 when none is running.",
     Prompt},
};

std::string Usage() {
  std::size_t width = 0;
  for (const Option& o : kOptions) width = std::max(width, o.name.size());
  std::string text =
      "使い方: colorprobe [オプション]\n"
      "ウィンドウのすぐ下の色にいちばん近いマスクの番号を表示します。\n"
      "\n"
      "オプション:\n";
  for (const Option& o : kOptions) {
    text += "  ";
    text += o.name;
    text.append(width - o.name.size() + 2, ' ');
    text += o.help;
    text += '\n';
  }
  return text;
}

std::optional<int> PrintHelp() {
  std::fputs(Usage().c_str(), stdout);
  return 0;
}

std::optional<int> PrintVersion() {
  std::printf("colorprobe %s\n", COLORPROBE_VERSION);
  return 0;
}

const Option* Find(std::string_view name) {
  for (const Option& o : kOptions)
    if (o.name == name) return &o;
  return nullptr;
}

}  // namespace

std::optional<int> HandleCommandLine(int argc, char** argv) {
  // Every argument is checked before any runs, so a mistyped one anywhere
  // does nothing but say so.
  std::vector<const Option*> chosen;
  for (int i = 1; i < argc; ++i) {
    const Option* option = Find(argv[i]);
    if (!option) {
      std::fprintf(stderr, "colorprobe: %s: %s\n",
                   argv[i][0] == '-' ? "不明なオプションです" : "余分な引数です", argv[i]);
      std::fputs(Usage().c_str(), stderr);
      return kExitUsage;
    }
    chosen.push_back(option);
  }
  for (const Option* option : chosen)
    if (const auto code = option->run()) return code;
  return std::nullopt;
}

}  // namespace plat
