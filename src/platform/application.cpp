#include "platform/application.h"

#include "platform/backend.h"
#include "platform/dialogs.h"

namespace {
TApplication defaultApplication;
}

TApplication* Application = &defaultApplication;

TApplication::~TApplication() { DestroyForms(); }

void TApplication::Initialize() { plat::InitApplication(); }

void TApplication::Adopt(std::unique_ptr<TForm> form) {
  if (!main_) main_ = form.get();
  forms_.push_back(std::move(form));
}

void TApplication::Run() {
  if (!main_ || terminated_) return;
  main_->Show();
  plat::RunMessageLoop();
}

void TApplication::Terminate() {
  terminated_ = true;
  plat::QuitMessageLoop();
}

WindowHandle TApplication::Handle() const { return main_ ? main_->Handle() : 0; }

std::string TApplication::ExeName() const { return plat::ExecutablePath(); }

void TApplication::ShowException(const std::exception& e) { ShowErrorMessage(e.what()); }

void TApplication::HandleException() noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      ShowException(e);
    } catch (...) {
      ShowErrorMessage(kUnknownFailureText);
    }
  } catch (...) {
  }
}

void TApplication::ModalFinished() {
  --modalLevel_;
  if (OnModalEnd) OnModalEnd();
}

void TApplication::DestroyForms() {
  // Newest first, the main form last.
  while (!forms_.empty()) forms_.pop_back();
  main_ = nullptr;
  terminated_ = false;
}
