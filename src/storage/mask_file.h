// The mask file: the taught masks, kept beside the executable with its name
// and the extension ".dat". Where the executable's folder takes no new files
// (installed for all users), it is kept in the user's own folder instead
// (UserFolder, named after the executable); until that file exists, the
// masks start from a file beside the executable, if there is one. A build
// for a system package (COLORPROBE_MASKS_IN_USER_FOLDER) always keeps it in
// the user's folder and never looks beside the executable.
//
// Layout: 30 groups of R, G, B bytes. Group 0 holds nothing (written as
// zeros), groups 1..29 are masks 1..29. Bytes 90..92 hold mask 0; a 90-byte
// file from before mask 0 was kept still loads, with mask 0 at its default,
// and a reader that stops at 90 bytes still reads ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t kMaskFileSize = 93;

// Works out where the file is, once at start: the executable's own file may be
// replaced while it runs, and its path then no longer names the folder the
// next start reads. Raises PlatformError when the system cannot tell; loading
// and saving then raise the same.
void LocateMaskFile();
// Where the masks are saved, as LocateMaskFile found (run on first use when
// it has not been).
std::string MaskFilePath();

// Keeps the defaults when there is no file, and then logs where the masks
// will be kept; a shorter file changes only the components it holds. Raises
// FileOpenError when the file exists but cannot be read.
void LoadMasks();
// Replaces the file as a whole, making the user's folder first when the file
// lives there; raises FileCreateError, leaving the old file as it was, when
// that fails.
void SaveMasks();

// The file's bytes for the current masks, and the masks from a file's bytes.
std::vector<std::uint8_t> EncodeMasks();
void DecodeMasks(const std::vector<std::uint8_t>& bytes);
