// Modal dialogs. Each runs a nested message loop, so timers keep firing while
// it is open. The backend shows them (backend.h); each is framed by the
// application's ModalStarted and ModalFinished.
#pragma once

#include <string>

// One-line input prompt. Returns false when cancelled; `value` is the initial
// text and, on OK, the text entered.
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);

// Information box with an OK button.
void ShowMessage(const std::string& text);

// Error box with an OK button: the application's standard failure report.
void ShowErrorMessage(const std::string& text);

// Question with Yes and No buttons; true for Yes.
bool AskYesNo(const std::string& text);

enum class TAnswer { Yes, No, Cancel };
// Question with Yes, No and Cancel buttons; Esc and the close box answer
// Cancel.
TAnswer AskYesNoCancel(const std::string& text);
