// The application object: starts the platform, owns the forms, runs the
// message loop and reports failures that reach it.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms.h"

class TApplication {
 public:
  TApplication() = default;
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Connects to the window system; raises PlatformError when there is none.
  void Initialize();

  // Creates a form; the first one created is the main form. The layout is
  // built by the form's constructor, then OnCreate runs.
  template <class F>
  void CreateForm(F*& form) {
    auto owned = std::make_unique<F>();
    form = owned.get();
    Adopt(std::move(owned));
    form->DoCreate();
  }

  // Shows the main form and runs the message loop until Terminate.
  void Run();
  void Terminate();
  // The session ends where the system tells the program by other means than
  // window messages (a signal on Linux): the main form hears
  // wm::QueryEndSession and wm::EndSession, as Windows sends them, and the
  // application ends.
  void EndSession();
  bool Terminated() const { return terminated_; }

  TForm* MainForm() const { return main_; }
  // The application's own top-level window.
  WindowHandle Handle() const;
  // Full path of the running executable.
  std::string ExeName() const;
  // The name the application's boxes carry.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }
  // What the error report says of a failure that carries no text.
  void SetUnknownFailureText(const std::string& text) { unknownFailureText_ = text; }

  // Writes a line to the program's log (standard error; the debugger's
  // output on Windows).
  void Log(const std::string& line);

  // The standard error report: a message box with the failure's text.
  void ShowException(const std::exception& e);
  // Called inside a catch block: the one report of a failure, whether it
  // happened in a message handler, a timer tick or at start. The first time a
  // failure (by its text) is seen it goes to ShowException; every time, it
  // is counted, and the first time and each tenfold count are written to the
  // log. Throws nothing: a report that fails itself is dropped.
  void HandleException() noexcept;

  // A modal dialog opens, or has closed (dialogs.h calls these). ModalLevel
  // is the number open; OnModalEnd runs each time one has closed.
  void ModalStarted() { ++modalLevel_; }
  void ModalFinished();
  int ModalLevel() const { return modalLevel_; }
  std::function<void()> OnModalEnd;

  // Destroys every form (the main form too) and forgets the failures seen.
  // Used at exit and by tests.
  void DestroyForms();

 private:
  void Adopt(std::unique_ptr<TForm> form);

  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* main_ = nullptr;
  bool terminated_ = false;
  int modalLevel_ = 0;
  // How often each failure, by its text, has been seen.
  std::map<std::string, long> failures_;
  std::string title_;
  std::string unknownFailureText_;
};

extern TApplication* Application;
