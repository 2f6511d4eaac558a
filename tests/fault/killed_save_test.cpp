// A save cut short by the process being killed, at random points, many times
// over, on the real file system: the mask file afterwards is always exactly
// the old bytes or exactly the complete new ones, never a mix or a
// truncation, and it still loads.
//
// Where the kills land depends on how busy the machine is, so the run
// requires nothing of how many kept the old file and how many the new: it
// prints both. Every kill point must leave one of the two.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "fault_support.h"
#include "probe/mask_table.h"
#include "storage/mask_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Forks a child that saves `table` and exits; the parent gets its id.
pid_t StartSave(const MaskTable& table) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    MaskColors = table;
    try {
      SaveMasks();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void SleepMicros(long us) {
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

TEST(KilledWhileSaving, FileIsAlwaysTheOldOrTheCompleteNew) {
  Scratch scratch;
  fake::Reset();
  fake::Get().exePath = scratch / "colorprobe";
  const std::string path = scratch / "colorprobe.dat";
  const MaskTable oldTable = kDefaultMasks;
  const MaskTable newTable = InvertedDefaults();
  const Bytes oldBytes = EncodeTable(oldTable);
  const Bytes newBytes = EncodeTable(newTable);

  // How long a child takes from fork to a finished save, so the kills can be
  // spread over the whole of it.
  std::vector<long> lifetimes;
  for (int i = 0; i < 15; ++i) {
    WriteAll(path, oldBytes);
    const auto start = Clock::now();
    const int status = WaitExit(StartSave(newTable));
    lifetimes.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an uninterrupted save failed";
    ASSERT_EQ(ReadAll(path), newBytes);
  }
  std::nth_element(lifetimes.begin(), lifetimes.begin() + 7, lifetimes.end());
  const long median = lifetimes[7];

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, median);
  int sawOld = 0, sawNew = 0, tempLeft = 0, iterations = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (; iterations < 400 && Clock::now() < deadline; ++iterations) {
    WriteAll(path, oldBytes);
    const pid_t pid = StartSave(newTable);
    ASSERT_GT(pid, 0);
    SleepMicros(delay(random));
    ::kill(pid, SIGKILL);
    WaitExit(pid);

    const std::optional<Bytes> now = ReadAll(path);
    ASSERT_TRUE(now) << "the mask file vanished, iteration " << iterations;
    if (*now == oldBytes) {
      ++sawOld;
    } else {
      ASSERT_EQ(*now, newBytes) << "a mix or a truncation, iteration " << iterations;
      ++sawNew;
    }
    // A killed save may leave its own temporary file, never read and never
    // reused; counted and cleared here.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
      if (entry.path().filename().string().rfind("colorprobe.dat.tmp-", 0) == 0) {
        ++tempLeft;
        std::filesystem::remove(entry.path());
      }

    MaskColors = InvertedDefaults();
    MaskColors[1] = {7, 7, 7};
    LoadMasks();
    ASSERT_EQ(MaskColors, *now == oldBytes ? oldTable : newTable);
  }
  std::printf(
      "%d kills over a save of about %ld us: %d left the old file, %d the new, "
      "%d left a temporary file behind\n",
      iterations, median, sawOld, sawNew, tempLeft);
}

}  // namespace
