// The probe program as it ships (same start-up, same window, real backend),
// plus a reporter that prints what the window shows whenever it changes, so
// the end-to-end tests can read the labels while real X input drives it.
//
// One line per change, tab-separated: Label3, Label1, Label6, Label2, Label4,
// Label5, then "Left Top Width Height ClientWidth ClientHeight Label3Height
// Label1Height Focused" (the labels' text heights as measured in their fonts;
// Focused is 1 while one of the program's windows has the keyboard focus as
// GTK sees it, 0 otherwise).
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/application.h"
#include "window/form1.h"

namespace {

std::string lastLine;

bool Focused() {
  GList* windows = gtk_window_list_toplevels();
  bool focused = false;
  for (GList* w = windows; w; w = w->next)
    focused = focused || gtk_window_is_active(GTK_WINDOW(w->data));
  g_list_free(windows);
  return focused;
}

gboolean Report(gpointer) {
  if (!Form1) return G_SOURCE_CONTINUE;
  const FormGeometry g = Form1->Geometry();
  std::string line;
  for (const TLabel* label : {Form1->Label3.get(), Form1->Label1.get(), Form1->Label6.get(),
                              Form1->Label2.get(), Form1->Label4.get(), Form1->Label5.get()})
    line += label->Caption() + "\t";
  line += std::to_string(g.Left) + " " + std::to_string(g.Top) + " " + std::to_string(g.Width) +
          " " + std::to_string(g.Height) + " " + std::to_string(g.ClientWidth) + " " +
          std::to_string(g.ClientHeight) + " " + std::to_string(Form1->Label3->Height()) + " " +
          std::to_string(Form1->Label1->Height()) + " " + (Focused() ? "1" : "0");
  if (line != lastLine) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    lastLine = line;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  NameApplication();
  try {
    Application->Initialize();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "probe_harness: %s\n", e.what());
    return 1;
  }
  Application->CreateForm(Form1);
  g_timeout_add(20, Report, nullptr);
  Application->Run();
  Application->DestroyForms();
  return 0;
}
