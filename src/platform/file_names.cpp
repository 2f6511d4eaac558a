#include "platform/files.h"

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  // Only a dot inside the file name itself counts, not one in a folder name.
  const std::size_t nameStart = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (nameStart != std::string::npos && dot < nameStart))
    return path + ext;
  return path.substr(0, dot) + ext;
}

std::string ExtractFileDir(const std::string& path) {
  const std::size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return "";
  return path.substr(0, sep == 0 ? 1 : sep);
}

std::string ExtractFileName(const std::string& path) {
  const std::size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}
