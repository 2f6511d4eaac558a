#include "platform/dialogs.h"

#include "platform/backend.h"

namespace {

int open = 0;
unsigned closed = 0;

// Counts the dialog as open for as long as the backend shows it, however
// that ends.
class OpenDialog {
 public:
  OpenDialog() { ++open; }
  ~OpenDialog() {
    --open;
    ++closed;
  }
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;
};

}  // namespace

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  const OpenDialog dialog;
  return plat::RunInputQuery(caption, prompt, value);
}

void ShowMessage(const std::string& text) {
  const OpenDialog dialog;
  plat::RunMessageBox(text);
}

void ShowErrorMessage(const std::string& text) {
  const OpenDialog dialog;
  plat::RunErrorBox(text);
}

bool AskYesNo(const std::string& text) {
  const OpenDialog dialog;
  return plat::RunYesNoBox(text);
}

int DialogsOpen() { return open; }

unsigned DialogsClosed() { return closed; }
