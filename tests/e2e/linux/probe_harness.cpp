// The probe program as it ships (same start-up, same window, real backend),
// plus a reporter that prints what the window shows whenever it changes, so
// the end-to-end tests can read the labels while real X input drives it.
//
// One line per change, tab-separated: Label3, Label1, Label6, Label2, Label4,
// Label5, then "Left Top Width Height ClientWidth ClientHeight Label3Height
// Label1Height" (the labels' text heights as measured in their fonts).
#include <glib.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/application.h"
#include "window/form1.h"

namespace {

std::string lastLine;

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
          std::to_string(Form1->Label1->Height());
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
