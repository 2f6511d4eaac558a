#include "storage/mask_file.h"

#include "platform/application.h"
#include "platform/files.h"
#include "probe/mask_table.h"

namespace {

// The file slot of the mask in `slot`: masks 1..29 in groups 1..29, mask 0
// (slot 30) after them in group 30.
std::size_t Offset(int slot) { return static_cast<std::size_t>(slot) * 3; }

}  // namespace

std::string MaskFilePath() { return ChangeFileExt(Application->ExeName(), ".dat"); }

std::vector<std::uint8_t> EncodeMasks() {
  std::vector<std::uint8_t> bytes(kMaskFileSize, 0);
  for (int slot = 1; slot <= kMaskSlots; ++slot) {
    const MaskColor& m = MaskColors[slot];
    bytes[Offset(slot)] = static_cast<std::uint8_t>(m.R);
    bytes[Offset(slot) + 1] = static_cast<std::uint8_t>(m.G);
    bytes[Offset(slot) + 2] = static_cast<std::uint8_t>(m.B);
  }
  return bytes;
}

void DecodeMasks(const std::vector<std::uint8_t>& bytes) {
  for (int slot = 1; slot <= kMaskSlots; ++slot) {
    MaskColor& m = MaskColors[slot];
    std::int32_t* components[3] = {&m.R, &m.G, &m.B};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t at = Offset(slot) + k;
      if (at < bytes.size()) *components[k] = bytes[at];
    }
  }
}

void LoadMasks() {
  const std::string path = MaskFilePath();
  if (!FileExists(path)) return;
  DecodeMasks(ReadFileHead(path, kMaskFileSize));
}

void SaveMasks() { ReplaceFileContents(MaskFilePath(), EncodeMasks()); }
