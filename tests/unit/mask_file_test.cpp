#include "storage/mask_file.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "program_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class MaskFileTest : public ProgramTest {
 protected:
  Bytes ReadMaskFile() const {
    std::ifstream in(MaskPath(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void WriteMaskFile(const Bytes& bytes) const {
    std::ofstream out(MaskPath(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Closes and starts again, as a second run of the program would.
  void Restart() {
    fake::CloseBox(*Form1);
    ASSERT_TRUE(Application->Terminated());
    Application->DestroyForms();
    MaskColors = kDefaultMasks;
    fake::Get().timers.clear();
    Start();
  }
  void Teach(int number, RGBColor colour) {
    CurrentColor = colour;
    fake::Get().prompts.push_back({std::to_string(number), {}});
    fake::SetKey(vk::Escape, true);
    fake::Tick();
    fake::SetKey(vk::Escape, false);
    fake::Tick();
  }
};

TEST_F(MaskFileTest, FirstCloseWritesTheDefaults) {
  Start();
  EXPECT_EQ(MaskColors, kDefaultMasks);
  fake::CloseBox(*Form1);
  const Bytes bytes = ReadMaskFile();
  ASSERT_EQ(bytes.size(), 93u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{0, 0, 0}));
  for (int slot = 1; slot <= 29; ++slot) {
    const MaskColor& m = kDefaultMasks[slot];
    EXPECT_EQ(Bytes(bytes.begin() + 3 * slot, bytes.begin() + 3 * slot + 3),
              (Bytes{std::uint8_t(m.R), std::uint8_t(m.G), std::uint8_t(m.B)}))
        << "slot " << slot;
  }
  EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.begin() + 6), (Bytes{140, 140, 140}));
  EXPECT_EQ(Bytes(bytes.begin() + 90, bytes.end()), (Bytes{148, 74, 74}));
}

TEST_F(MaskFileTest, TaughtMasksOutliveTheRunMaskZeroIncluded) {
  Start();
  Teach(5, {1, 2, 3});
  Teach(0, {9, 8, 7});
  Restart();
  const Bytes bytes = ReadMaskFile();
  ASSERT_EQ(bytes.size(), 93u);
  EXPECT_EQ(Bytes(bytes.begin() + 15, bytes.begin() + 18), (Bytes{1, 2, 3}));
  EXPECT_EQ(Bytes(bytes.begin() + 90, bytes.end()), (Bytes{9, 8, 7}));
  EXPECT_EQ(MaskColors[5], (MaskColor{1, 2, 3}));
  EXPECT_EQ(MaskColors[30], (MaskColor{9, 8, 7}));
}

TEST_F(MaskFileTest, ShortAndLongFilesChangeOnlyWhatTheyHold) {
  Bytes full(100);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i + 1);
  struct Case {
    const char* name;
    std::size_t size;
    int lastSlotChanged;  // slots 1..this are read from the file
    bool maskZeroFromFile;
  } cases[] = {
      {"empty", 0, 0, false},
      {"6 bytes: slot 1 only", 6, 1, false},
      {"90 bytes, from before mask 0 was kept", 90, 29, false},
      {"93 bytes", 93, 29, true},
      {"longer: the rest is ignored", 100, 29, true},
  };
  LocateMaskFile();  // as the start does
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteMaskFile(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.size)));
    MaskColors = kDefaultMasks;
    LoadMasks();
    for (int slot = 1; slot <= 29; ++slot) {
      const auto at = static_cast<std::int32_t>(3 * slot + 1);
      const MaskColor expected =
          slot <= c.lastSlotChanged ? MaskColor{at, at + 1, at + 2} : kDefaultMasks[slot];
      EXPECT_EQ(MaskColors[slot], expected) << "slot " << slot;
    }
    EXPECT_EQ(MaskColors[30], (c.maskZeroFromFile ? MaskColor{91, 92, 93} : kDefaultMasks[30]));
  }
}

TEST_F(MaskFileTest, FailedSaveAsksAndNoKeepsTheWindowAndTheOldFile) {
  const Bytes old = {0, 0, 0, 50, 60, 70};
  WriteMaskFile(old);
  Start();
  // A folder that refuses new files makes every save fail.
  if (auto why = MakeUnwritable(dir_)) GTEST_SKIP() << *why;
  SetMask(5, 1, 2, 3);

  fake::Get().questions.push_back(false);
  fake::CloseBox(*Form1);
  ASSERT_EQ(Dialogs().size(), 1u);
  const fake::Dialog& q = Dialogs()[0];
  EXPECT_EQ(q.kind, fake::Dialog::Question);
  EXPECT_EQ(q.text, "マスクファイルを保存できませんでした。\n" + MaskPath() + "\n" +
                        std::strerror(::geteuid() == 0 ? EPERM : EACCES) +
                        "\n\n保存せずに終了しますか？");
  EXPECT_FALSE(Application->Terminated());
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_EQ(ReadMaskFile(), old);
  EXPECT_EQ(MaskColors[5], (MaskColor{1, 2, 3}));

  // Once the folder takes files again, closing saves as usual.
  MakeWritable(dir_);
  fake::CloseBox(*Form1);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(ReadMaskFile().size(), 93u);
  EXPECT_EQ(ReadMaskFile()[15], 1);
}

TEST_F(MaskFileTest, FailedSaveYesClosesWithoutSaving) {
  Start();
  if (auto why = MakeUnwritable(dir_)) GTEST_SKIP() << *why;
  fake::Get().questions.push_back(true);
  fake::CloseBox(*Form1);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_FALSE(std::filesystem::exists(MaskPath()));
}

// A teach is saved at once, so nothing taught is lost however the program
// ends. A failed save is told once until one succeeds again; the close saves
// again and asks as usual.
TEST_F(MaskFileTest, EachTeachIsSavedAtOnceAndAFailureIsToldOnce) {
  Start();
  Teach(5, {1, 2, 3});
  Bytes bytes = ReadMaskFile();
  ASSERT_EQ(bytes.size(), 93u) << "saved without a close";
  EXPECT_EQ(Bytes(bytes.begin() + 15, bytes.begin() + 18), (Bytes{1, 2, 3}));
  EXPECT_EQ(Dialogs().size(), 1u) << "the prompt only";

  if (auto why = MakeUnwritable(dir_)) GTEST_SKIP() << *why;
  const std::string told = "マスクファイルを保存できませんでした。\n" + MaskPath() + "\n" +
                           std::strerror(::geteuid() == 0 ? EPERM : EACCES) +
                           "\n\n設定したマスクは、終了するときにもう一度保存します。";
  const auto messages = [&] {
    std::vector<std::string> texts;
    for (const fake::Dialog& d : Dialogs())
      if (d.kind == fake::Dialog::Message) texts.push_back(d.text);
    return texts;
  };
  Teach(6, {4, 5, 6});
  Teach(7, {7, 8, 9});
  EXPECT_EQ(messages(), std::vector<std::string>{told}) << "told once";
  EXPECT_EQ(ReadMaskFile(), bytes);
  EXPECT_FALSE(InputActive);

  MakeWritable(dir_);
  Teach(8, {1, 1, 1});
  EXPECT_EQ(ReadMaskFile()[18], 4) << "mask 6, taught while saving failed, is in the file";
  ASSERT_FALSE(MakeUnwritable(dir_));
  Teach(9, {2, 2, 2});
  EXPECT_EQ(messages(), (std::vector<std::string>{told, told})) << "a new run of failures is told";

  fake::Get().questions.push_back(false);
  fake::CloseBox(*Form1);
  EXPECT_EQ(Dialogs().back().kind, fake::Dialog::Question);
  EXPECT_FALSE(Application->Terminated());
  MakeWritable(dir_);
}

// The session ends with no close (log-off, shut-down, a signal): what was
// taught is saved, without a question. A file that could not be read at
// start is not overwritten unasked.
TEST_F(MaskFileTest, TheSessionsEndSavesWithoutAsking) {
  Start();
  SetMask(5, 1, 2, 3);
  fake::EndSession();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(Dialogs().empty());
  const Bytes bytes = ReadMaskFile();
  ASSERT_EQ(bytes.size(), 93u);
  EXPECT_EQ(Bytes(bytes.begin() + 15, bytes.begin() + 18), (Bytes{1, 2, 3}));

  Application->DestroyForms();
  fake::ResetProgram();
  fake::Get().exePath = dir_ + "/colorprobe";
  std::filesystem::remove(MaskPath());
  ASSERT_EQ(mkdir(MaskPath().c_str(), 0755), 0);
  Start();
  Teach(5, {1, 2, 3});
  fake::EndSession();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(std::filesystem::is_directory(MaskPath()));
  EXPECT_EQ(Dialogs().size(), 2u) << "the read failure and the prompt, no question";
}

// Counts the saves of the mask file in `folder`: each writes a file of its
// own and renames it over the old one. The renames are counted by the names
// they take away, which differ: the kernel merges a repeat of the same event
// (the same name arriving) that has not been read yet.
class SaveCounter {
 public:
  explicit SaveCounter(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM);
  }
  ~SaveCounter() {
    if (fd_ >= 0) close(fd_);
  }
  SaveCounter(const SaveCounter&) = delete;
  SaveCounter& operator=(const SaveCounter&) = delete;
  bool Watching() const { return fd_ >= 0; }
  // The saves since the last call.
  int Take() {
    int saves = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_MOVED_FROM) ++saves;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return saves;
  }

 private:
  int fd_;
};

// However the end arrives, the masks are saved once for it: a signal on Linux
// and Windows' log-off both ask (QueryEndSession) and then tell (EndSession);
// a lost X display only tells; an end that was asked and then called off
// saves at its question, and the next end saves again.
TEST_F(MaskFileTest, EachSessionEndSavesOnce) {
  struct Message {
    std::uint32_t msg;
    bool ending;  // EndSession's WParam: the session does end
  };
  const struct Case {
    const char* name;
    std::vector<Message> messages;
    int saves;
  } cases[] = {
      {"asked, then told", {{wm::QueryEndSession, false}, {wm::EndSession, true}}, 1},
      {"told only", {{wm::EndSession, true}}, 1},
      {"asked, called off, asked and told",
       {{wm::QueryEndSession, false},
        {wm::EndSession, false},
        {wm::QueryEndSession, false},
        {wm::EndSession, true}},
       2},
      {"called off unasked", {{wm::EndSession, false}}, 0},
  };
  SaveCounter counter(dir_);
  ASSERT_TRUE(counter.Watching()) << std::strerror(errno);
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionEndSaved = false;
    for (const Message& m : c.messages) {
      TMessage message;
      message.Msg = m.msg;
      message.WParam = m.ending ? 1 : 0;
      Form1->Dispatch(message);
    }
    EXPECT_EQ(counter.Take(), c.saves);
  }

  // As a signal ends the program: the application asks and tells.
  fake::EndSession();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(counter.Take(), 1);
}

TEST_F(MaskFileTest, UnreadableFileAtStartIsReportedAndNotOverwrittenUnasked) {
  // A folder at the mask file's path: it exists but cannot be read as a file.
  ASSERT_EQ(mkdir(MaskPath().c_str(), 0755), 0);
  MaskColors[3] = {1, 1, 1};  // anything half-read is dropped for the defaults
  Start();
  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(Dialogs()[0].kind, fake::Dialog::Message);
  EXPECT_EQ(Dialogs()[0].text, "マスクファイルを読み込めませんでした。\n" + MaskPath() +
                                   "\nIs a directory\n\n既定のマスクで続けます。");
  EXPECT_EQ(MaskColors, kDefaultMasks);
  EXPECT_TRUE(Form1->Timer1->Enabled());
  PatchUnderWindow(kPatch);
  fake::Tick();
  EXPECT_EQ(Form1->Label3->Caption(), "0") << "probing goes on";

  // Cancel (Esc, the tool's own key) keeps the window; No closes without
  // saving.
  fake::Get().questions.push_back(TAnswer::Cancel);
  fake::CloseBox(*Form1);
  ASSERT_EQ(Dialogs().size(), 2u);
  EXPECT_EQ(Dialogs()[1].text,
            "起動時に読み込めなかったマスクファイルを上書きしますか？\n" + MaskPath());
  EXPECT_TRUE(Dialogs()[1].canCancel);
  EXPECT_FALSE(Application->Terminated());
  EXPECT_TRUE(Form1->Timer1->Enabled());

  fake::Get().questions.push_back(TAnswer::No);
  fake::CloseBox(*Form1);
  ASSERT_EQ(Dialogs().size(), 3u);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(std::filesystem::is_directory(MaskPath()));
}

TEST_F(MaskFileTest, UnreadableFileAtStartYesTriesToSaveAsUsual) {
  ASSERT_EQ(mkdir(MaskPath().c_str(), 0755), 0);
  Start();
  ASSERT_EQ(Dialogs().size(), 1u) << "the read failure";
  // Yes to overwriting; the save then fails on the folder and asks again.
  fake::Get().questions.push_back(true);
  fake::Get().questions.push_back(false);
  fake::CloseBox(*Form1);
  ASSERT_EQ(Dialogs().size(), 3u);
  EXPECT_EQ(Dialogs()[2].text.rfind("マスクファイルを保存できませんでした。", 0), 0u);
  EXPECT_FALSE(Application->Terminated());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"colorprobe.dat"}) << "no temporary file is left";
}

// The mask file's path comes from the executable's, which the system may not
// tell (a sandbox without /proc, say). At start that is reported like an
// unreadable file, and the close asks like a failed save, instead of a close
// box that silently does nothing. The path is worked out once, at start: if
// the system stops telling later, the close still saves there.
TEST_F(MaskFileTest, NoPathForTheFileIsReportedAtStartAndAskedAboutAtClose) {
  const std::string reason = "cannot find the executable: /proc/self/exe: Permission denied";
  const std::string question =
      "マスクファイルを保存できませんでした。\n" + reason + "\n\n保存せずに終了しますか？";
  MaskColors[3] = {1, 1, 1};
  fake::Get().exePathError = reason;
  Start();
  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(Dialogs()[0].kind, fake::Dialog::Message);
  EXPECT_EQ(Dialogs()[0].text,
            "マスクファイルを読み込めませんでした。\n" + reason + "\n\n既定のマスクで続けます。");
  EXPECT_EQ(MaskColors, kDefaultMasks);
  EXPECT_TRUE(Form1->Timer1->Enabled());
  PatchUnderWindow(kPatch);
  fake::Tick();
  EXPECT_EQ(Form1->Label3->Caption(), "0") << "probing goes on";

  // The system tells again by now, but the path was to be found at start.
  fake::Get().exePathError.clear();
  fake::Get().dialogs.clear();
  fake::Get().questions.push_back(false);
  fake::CloseBox(*Form1);
  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(Dialogs()[0].kind, fake::Dialog::Question);
  EXPECT_EQ(Dialogs()[0].text, question);
  EXPECT_FALSE(Application->Terminated()) << "No keeps the window";

  fake::Get().questions.push_back(true);
  fake::CloseBox(*Form1);
  EXPECT_EQ(Dialogs().size(), 2u);
  EXPECT_TRUE(Application->Terminated()) << "Yes closes without saving";
  EXPECT_FALSE(std::filesystem::exists(MaskPath()));

  // Found at start, the path holds when the system stops telling.
  Application->DestroyForms();
  fake::ResetProgram();
  fake::Get().exePath = dir_ + "/colorprobe";
  Start();
  fake::Get().exePathError = reason;
  fake::CloseBox(*Form1);
  EXPECT_TRUE(Dialogs().empty());
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(ReadMaskFile().size(), 93u);
}

// Sets or clears an environment variable for as long as it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Where the masks live: beside the executable whenever its folder takes new
// files at start; otherwise in the user's own folder, starting from a file
// beside the executable until the user's own exists.
// A start that finds no file where the masks will be saved says in its log
// where that is, once; a start that finds it says nothing.
TEST_F(MaskFileTest, KeptBesideTheExecutableOrInTheUsersFolderWhenItsFolderIsNotWritable) {
  const Bytes besideBytes = [] {
    Bytes b(93, 0);
    b[3] = 11;  // mask 1 red
    return b;
  }();
  const Bytes userBytes = [] {
    Bytes b(93, 0);
    b[3] = 22;
    return b;
  }();
  struct Case {
    const char* name;
    bool exeFolderWritable;
    bool xdgSet;  // otherwise $HOME/.config
    bool besideFile, userFile;
    int startRed;      // mask 1's red after start
    bool savedBeside;  // the close writes beside the executable, else the user's file
    bool firstStart;   // the file the close writes is not there yet
  } cases[] = {
      {"writable: beside, though the user's file exists", true, true, true, true, 11, true, false},
      {"writable, no file at all", true, true, false, false, 140, true, true},
      {"not writable, nothing yet", false, true, false, false, 140, false, true},
      {"not writable: starts from the file beside", false, true, true, false, 11, false, true},
      {"not writable: the user's file once it exists", false, true, true, true, 22, false, false},
      {"not writable, XDG_CONFIG_HOME unset: ~/.config", false, false, true, false, 11, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Application->DestroyForms();
    fake::ResetProgram();
    fake::Get().exePath = dir_ + "/colorprobe";
    MakeWritable(dir_);
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directories(dir_ + "/home"));
    const std::string config = c.xdgSet ? dir_ + "/home/config" : dir_ + "/home/.config";
    const std::string userPath = config + "/colorprobe/colorprobe.dat";
    const ScopedEnv xdg("XDG_CONFIG_HOME",
                        c.xdgSet ? std::optional<std::string>(config) : std::nullopt);
    const ScopedEnv home("HOME", dir_ + "/home");
    if (c.besideFile) WriteMaskFile(besideBytes);
    if (c.userFile) {
      std::filesystem::create_directories(config + "/colorprobe");
      std::ofstream(userPath, std::ios::binary)
          .write(reinterpret_cast<const char*>(userBytes.data()), 93);
    }
    if (!c.exeFolderWritable) {
      if (auto why = MakeUnwritable(dir_)) GTEST_SKIP() << *why;
    }

    Start();
    EXPECT_TRUE(Dialogs().empty()) << Dialogs()[0].text;
    EXPECT_EQ(MaskColors[1].R, c.startRed);
    const std::string savedAt = c.savedBeside ? MaskPath() : userPath;
    EXPECT_EQ(MaskFilePath(), savedAt);
    std::vector<std::string> startLog;
    if (c.firstStart)
      startLog.push_back("the masks will be kept in " + savedAt + " (not written yet" +
                         (c.besideFile ? "; they start from " + MaskPath() : std::string()) + ")");
    EXPECT_EQ(fake::Get().log, startLog);
    SetMask(5, 1, 2, 3);
    fake::CloseBox(*Form1);
    EXPECT_TRUE(Dialogs().empty()) << Dialogs()[0].text;
    ASSERT_TRUE(Application->Terminated());

    std::ifstream saved(c.savedBeside ? MaskPath() : userPath, std::ios::binary);
    const Bytes bytes(std::istreambuf_iterator<char>(saved), {});
    ASSERT_EQ(bytes.size(), 93u);
    EXPECT_EQ(bytes[3], c.startRed);
    EXPECT_EQ(Bytes(bytes.begin() + 15, bytes.begin() + 18), (Bytes{1, 2, 3}));
    // The other file is as it was.
    if (c.savedBeside && c.userFile) {
      std::ifstream user(userPath, std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(user), {}), userBytes);
    }
    if (!c.savedBeside) {
      EXPECT_EQ(ReadMaskFile(), c.besideFile ? besideBytes : Bytes{});
    }
    // The next start finds the file it wrote, and says nothing of it.
    Application->DestroyForms();
    fake::ResetProgram();
    fake::Get().exePath = dir_ + "/colorprobe";
    Start();
    EXPECT_EQ(fake::Get().log, std::vector<std::string>{});
    MakeWritable(dir_);
  }
}

}  // namespace
