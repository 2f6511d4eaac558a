// Files by path. Paths are UTF-8 on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True when something exists at `path` (a file or anything else).
bool FileExists(const std::string& path);

// Reads at most `maxBytes` from the start of the file. Raises FileOpenError
// when it cannot be opened or read.
std::vector<std::uint8_t> ReadFileHead(const std::string& path, std::size_t maxBytes);

// Replaces the file with `bytes` so that at every moment the path holds either
// the old contents or all of the new: writes a temporary file in the same
// folder, checks every write and the flush to disk, then renames it over the
// path. On failure the old file is untouched, the temporary file is removed and
// FileCreateError carries the operating system's reason.
void ReplaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The path with the extension of its file name replaced by `ext` (".dat"); a
// file name without one gets `ext` appended.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
