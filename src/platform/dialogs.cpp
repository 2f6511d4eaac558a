/*
 * Passes each dialog request to the backend call of its kind and returns the user's answer, with
 * one template framing them all.
 */
#include "platform/dialogs.h"

#include "platform/application.h"
#include "platform/backend.h"

namespace {

// Shows a dialog between ModalStarted and ModalFinished, however it ends.
template <class Show>
bool Modal(Show show) {
  // Outside the try block: if this call itself throws, ModalFinished is not called.
  Application->ModalStarted();
  bool answer = false;
  try {
    answer = show();
  } catch (...) {
    Application->ModalFinished();
    throw;
  }
  Application->ModalFinished();
  return answer;
}

}  // namespace

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  return Modal([&] { return plat::RunInputQuery(caption, prompt, value); });
}

void ShowMessage(const std::string& text) {
  Modal([&] {
    plat::RunMessageBox(text);
    return true;
  });
}

void ShowErrorMessage(const std::string& text) {
  Modal([&] {
    plat::RunErrorBox(text);
    return true;
  });
}

bool AskYesNo(const std::string& text) {
  return Modal([&] { return plat::RunYesNoBox(text); });
}

TAnswer AskYesNoCancel(const std::string& text) {
  TAnswer answer = TAnswer::Cancel;
  Modal([&] {
    // Modal carries only a bool, so the three-way answer leaves through the captured variable.
    answer = plat::RunYesNoCancelBox(text);
    return true;
  });
  return answer;
}
