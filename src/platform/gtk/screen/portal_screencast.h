// What the ScreenCast portal source keeps beyond its own object, for the
// tests that show it is freed.
#pragma once

#include <cstddef>

namespace plat::gtk {

// The portal sessions the program holds a record of now: those of live
// sources, and those left waiting for a create's answer (ownerless).
std::size_t PortalSessionRecords();

}  // namespace plat::gtk
