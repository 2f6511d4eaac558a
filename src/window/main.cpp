// Entry point of the probe: one window, one GUI thread.
#include <cstdio>
#include <exception>

#include "platform/application.h"
#include "platform/backend.h"
#include "window/form1.h"

// Lets the command line end the run first; otherwise initializes the application, then creates the
// form, runs the loop and destroys the form.
int main(int argc, char** argv) {
  // A returned 0 also ends the run here: the test is whether a code is present, not its value.
  if (const auto exitCode = plat::HandleCommandLine(argc, argv)) return *exitCode;
  NameApplication();
  try {
    Application->Initialize();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "colorprobe: %s\n", e.what());
    return 1;
  }
  Application->CreateForm(Form1);
  Application->Run();
  Application->DestroyForms();
  return 0;
}
