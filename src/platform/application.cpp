/*
 * Keeps forms in creation order and hands window-system work to the plat backend. The first form
 * adopted becomes the main one; Run shows it and stays in the backend's loop until Terminate.
 * Failures are counted by text until DestroyForms clears the counts.
 */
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

void TApplication::Log(const std::string& line) { plat::WriteLog(line); }

void TApplication::ShowException(const std::exception& e) { ShowErrorMessage(e.what()); }

void TApplication::HandleException() noexcept {
  try {
    std::string text = unknownFailureText_;
    try {
      throw;
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    // A failure that comes back every tick is one failure: one box, and a
    // log that says how often without a line every 300 ms.
    const long count = ++failures_[text];
    // Ends as the smallest power of ten not below count: 10 gives 10 and is logged, 11 gives 100
    // and stays silent.
    long power = 1;
    while (power < count) power *= 10;
    if (count == 1)
      Log(text);
    else if (power == count)
      Log(text + " (" + std::to_string(count) + " times)");
    // The count is already raised, so the same failure recurring while this box is open adds no
    // second box.
    if (count == 1) ShowErrorMessage(text);  // as ShowException shows it
  } catch (...) {
  }
}

// The answer to the query is not read: the application terminates whatever the main form replies.
void TApplication::EndSession() {
  if (main_) {
    TMessage query;
    query.Msg = wm::QueryEndSession;
    main_->Dispatch(query);
    TMessage end;
    end.Msg = wm::EndSession;
    end.WParam = 1;
    main_->Dispatch(end);
  }
  Terminate();
}

void TApplication::ModalFinished() {
  // Lowered first, so OnModalEnd sees only the dialogs still open.
  --modalLevel_;
  if (OnModalEnd) OnModalEnd();
}

void TApplication::DestroyForms() {
  // Newest first, the main form last.
  while (!forms_.empty()) forms_.pop_back();
  main_ = nullptr;
  terminated_ = false;
  failures_.clear();
}
