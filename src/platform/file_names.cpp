#include "platform/files.h"

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  // Only a dot inside the file name itself counts, not one in a folder name.
  const std::size_t nameStart = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (nameStart != std::string::npos && dot < nameStart))
    return path + ext;
  return path.substr(0, dot) + ext;
}
