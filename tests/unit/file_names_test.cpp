/*
 * Runs a table of slash and backslash paths through ChangeFileExt and compares each whole result.
 */
#include <gtest/gtest.h>

#include "platform/files.h"

namespace {

TEST(ChangeFileExt, ReplacesOrAppendsTheFileNamesExtension) {
  // The extension starts at the last dot after the last separator: "/a.b/c" gains ".dat",
  // "probe.tar.gz" loses only ".gz".
  const struct {
    const char *path, *expected;
  } cases[] = {
      {"/opt/probe/colorprobe", "/opt/probe/colorprobe.dat"},
      {"/opt/probe/colorprobe.bin", "/opt/probe/colorprobe.dat"},
      {"C:\\Tools\\ColorProbe.exe", "C:\\Tools\\ColorProbe.dat"},
      {"C:\\My.Tools\\ColorProbe", "C:\\My.Tools\\ColorProbe.dat"},
      {"/a.b/c", "/a.b/c.dat"},
      {"probe.tar.gz", "probe.tar.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeFileExt(c.path, ".dat"), c.expected) << c.path;
}

}  // namespace
