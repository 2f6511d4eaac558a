// A build without the ScreenCast portal client: the portal is never a
// source, and the reason says so.
#include "platform/gtk/screen_sources.h"

namespace plat::gtk {

std::unique_ptr<PixelSource> OpenPortalSource(std::string* why,
                                              std::function<void(const std::string&)>) {
  *why = "this build has no ScreenCast portal client";
  return nullptr;
}

}  // namespace plat::gtk
