// Fuzzes the mask file loader with files of any contents and length, through
// the real file calls: the input is written where the program looks for its
// mask file, then loaded. Checks that every component lands where the layout
// says, that the rest keep their defaults, and that saving and loading again
// gives back the same table, in memory and through the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake/fake_backend.h"
#include "platform/files.h"
#include "probe/mask_table.h"
#include "storage/mask_file.h"

namespace {

std::string maskPath;

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "mask file fuzz: %s\n", what);
  std::abort();
}

// Plain writes, so the loader is the only code under test that touches it.
void WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Require(fd >= 0, "cannot create the input file");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    Require(n > 0, "cannot write the input file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::int32_t Component(const MaskTable& table, int slot, int k) {
  const MaskColor& m = table[slot];
  return k == 0 ? m.R : k == 1 ? m.G : m.B;
}

// A table that differs from `table` in every component, all in 0..255.
MaskTable Inverted(const MaskTable& table) {
  MaskTable out = table;
  for (int slot = 1; slot <= kMaskSlots; ++slot) {
    MaskColor& m = out[slot];
    m = {255 - m.R, 255 - m.G, 255 - m.B};
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A RAM-backed folder when there is one: every input is written and synced.
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = std::string(base) + "/colorprobe-fuzz-XXXXXX";
  Require(::mkdtemp(dir.data()) != nullptr, "cannot make a scratch folder");
  fake::Get().exePath = dir + "/colorprobe";
  maskPath = MaskFilePath();
  Require(maskPath == dir + "/colorprobe.dat", "unexpected mask file path");
  std::atexit([] {
    ::unlink(maskPath.c_str());
    ::unlink((maskPath + ".tmp").c_str());
    ::rmdir(maskPath.substr(0, maskPath.rfind('/')).c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteWhole(maskPath, data, size);
  MaskColors = kDefaultMasks;
  LoadMasks();

  // Byte 3 * slot + k is component k of the slot: masks 1..29 in groups
  // 1..29, mask 0 (slot 30) in group 30. Group 0 and anything past the last
  // group are ignored; a component without its byte keeps its default.
  for (int slot = 1; slot <= kMaskSlots; ++slot) {
    for (int k = 0; k < 3; ++k) {
      const std::int32_t value = Component(MaskColors, slot, k);
      Require(value >= 0 && value <= 255, "component out of 0..255");
      const std::size_t at = static_cast<std::size_t>(slot) * 3 + static_cast<std::size_t>(k);
      const std::int32_t expected = at < size ? data[at] : Component(kDefaultMasks, slot, k);
      Require(value == expected, "component not taken from its byte or its default");
    }
  }

  const MaskTable loaded = MaskColors;
  const std::vector<std::uint8_t> bytes = EncodeMasks();
  Require(bytes.size() == kMaskFileSize, "encoded size");
  for (int slot = 1; slot <= kMaskSlots; ++slot)
    for (int k = 0; k < 3; ++k)
      Require(bytes[static_cast<std::size_t>(slot) * 3 + static_cast<std::size_t>(k)] ==
                  Component(loaded, slot, k),
              "encoded byte not at its place");

  MaskColors = Inverted(loaded);
  DecodeMasks(bytes);
  Require(MaskColors == loaded, "encode then decode changed the table");

  SaveMasks();
  Require(ReadFileHead(maskPath, 4 * kMaskFileSize) == bytes, "saved file differs from encoding");
  MaskColors = Inverted(loaded);
  LoadMasks();
  Require(MaskColors == loaded, "save then load changed the table");
  return 0;
}
