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

// True when new files can be made in `folder` now.
bool FolderWritable(const std::string& folder);

// The folder for the user's own files of `program`: $XDG_CONFIG_HOME/<program>
// ($HOME/.config when that is unset or not absolute) on POSIX systems,
// %LOCALAPPDATA%\<program> on Windows. Raises PlatformError when the system
// does not say where that is. The folder may not exist yet.
std::string UserFolder(const std::string& program);

// Makes `folder` and every missing folder above it. Raises FileCreateError.
void CreateFolders(const std::string& folder);

// The folder part of a path, without the separator, and the file name part;
// either separator counts.
std::string ExtractFileDir(const std::string& path);
std::string ExtractFileName(const std::string& path);

// The path with the extension of its file name replaced by `ext` (".dat"); a
// file name without one gets `ext` appended.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
