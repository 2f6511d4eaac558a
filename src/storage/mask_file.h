// The mask file: the taught masks, kept beside the executable with its name
// and the extension ".dat".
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

std::string MaskFilePath();

// Keeps the defaults when there is no file; a shorter file changes only the
// components it holds. Raises FileOpenError when the file exists but cannot
// be read.
void LoadMasks();
// Replaces the file as a whole; raises FileCreateError, leaving the old file
// as it was, when that fails.
void SaveMasks();

// The file's bytes for the current masks, and the masks from a file's bytes.
std::vector<std::uint8_t> EncodeMasks();
void DecodeMasks(const std::vector<std::uint8_t>& bytes);
