#include "storage/mask_file.h"

#include <exception>

#include "platform/application.h"
#include "platform/files.h"
#include "probe/mask_table.h"

namespace {

// A build for a system package keeps the file in the user's folder whoever
// runs it, and never reads or writes beside the program: that folder is the
// system's, writable to root, and a shared one (/usr/local/bin, group staff)
// would hold one file for all its users.
constexpr bool kAlwaysInUserFolder = COLORPROBE_MASKS_IN_USER_FOLDER != 0;

// The file slot of the mask in `slot`: masks 1..29 in groups 1..29, mask 0
// (slot 30) after them in group 30.
std::size_t Offset(int slot) { return static_cast<std::size_t>(slot) * 3; }

struct Location {
  bool known = false;
  std::string path;       // where the masks are read and saved
  std::string startFrom;  // read instead while `path` does not exist; may be empty
  bool inUserFolder = false;
  std::exception_ptr failure;  // why there is no path
};
Location located;

Location Locate() {
  Location at;
  at.known = true;
  try {
    const std::string exe = Application->ExeName();
    const std::string beside = ChangeFileExt(exe, ".dat");
    const std::string folder = ExtractFileDir(exe);
    if (!kAlwaysInUserFolder && FolderWritable(folder.empty() ? "." : folder)) {
      at.path = beside;
      return at;
    }
    const std::string name = ExtractFileName(beside);
    const std::string user = UserFolder(ChangeFileExt(ExtractFileName(exe), ""));
    // The separator the system used in the executable's path.
    const char separator = folder.empty() ? '/' : exe[folder.size()];
    at.path = user + separator + name;
    if (!kAlwaysInUserFolder) at.startFrom = beside;
    at.inUserFolder = true;
  } catch (...) {
    at.failure = std::current_exception();
  }
  return at;
}

const Location& Where() {
  if (!located.known) located = Locate();
  if (located.failure) std::rethrow_exception(located.failure);
  return located;
}

}  // namespace

void LocateMaskFile() {
  located = Locate();
  Where();
}

std::string MaskFilePath() { return Where().path; }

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
  const Location& at = Where();
  std::string from = at.path;
  if (!FileExists(from)) {
    // The first start: the file is only written once a mask is taught or
    // the window closes, so until then nothing shows a user who copies the
    // program which file belongs to it.
    const bool startFromBeside = !at.startFrom.empty() && FileExists(at.startFrom);
    Application->Log("the masks will be kept in " + at.path + " (not written yet" +
                     (startFromBeside ? "; they start from " + at.startFrom : std::string()) + ")");
    if (!startFromBeside) return;
    from = at.startFrom;
  }
  DecodeMasks(ReadFileHead(from, kMaskFileSize));
}

void SaveMasks() {
  const Location& at = Where();
  if (at.inUserFolder) CreateFolders(ExtractFileDir(at.path));
  ReplaceFileContents(at.path, EncodeMasks());
}
