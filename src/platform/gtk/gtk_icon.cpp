// The program's icon on its windows, at every size the window manager may
// pick from (16, 24, 32, 48 and 256 px). The images are built into the
// program (icon.gresource.xml), so it finds them wherever it is installed.
#include <memory>
#include <string>

#include "platform/gtk/gtk_internal.h"

// Made by glib-compile-resources --manual-register.
extern "C" void colorprobe_icon_register_resource(void);

namespace plat::gtk {

namespace {

struct PixbufListDeleter {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using PixbufList = std::unique_ptr<GList, PixbufListDeleter>;

PixbufList LoadIcons() {
  colorprobe_icon_register_resource();
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 256}) {
    const std::string path = "/colorprobe/icon/colorprobe-" + std::to_string(size) + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr))
      icons = g_list_append(icons, icon);
  }
  return PixbufList(icons);
}

}  // namespace

void SetProgramIcon(GtkWindow* window) {
  // Loaded once; the windows take their own references.
  static const PixbufList icons = LoadIcons();
  if (icons) gtk_window_set_icon_list(window, icons.get());
}

}  // namespace plat::gtk
