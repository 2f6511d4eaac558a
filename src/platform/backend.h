// What a backend implements, besides os.h and files.h. The portable form library calls these; a
// backend calls back into TForm::Dispatch with every message of a form's window and into
// TTimer::Fire when a timer expires.
//
// One backend is linked into each program: Win32, GTK, or the tests' fake.
#pragma once

#include <optional>
#include <string>

#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/screen.h"

namespace plat {

// Reads the program's arguments before anything else. An exit code ends the
// program there, before it connects to the window system; nullopt starts it.
std::optional<int> HandleCommandLine(int argc, char** argv);

// Connects to the window system; raises PlatformError with a clear sentence
// when there is none.
void InitApplication();
// Runs until QuitMessageLoop.
void RunMessageLoop();
void QuitMessageLoop();
std::string ExecutablePath();
// One line of the program's log: standard error, or the debugger's output on
// Windows, where a windowed program has none.
void WriteLog(const std::string& line);

// A form's window: made hidden, with the dialog frame, kept above others.
NativeForm* CreateNativeForm(TForm& form);
void DestroyNativeForm(NativeForm* form);
WindowHandle FormHandle(NativeForm* form);
// The first show centres the form on the desktop.
void ShowForm(NativeForm* form);
// The form's place on the screen now and its sizes (see TForm::Geometry).
FormGeometry GetFormGeometry(NativeForm* form);
void SetFormOuterWidth(NativeForm* form, int width);
void SetFormClientWidth(NativeForm* form, int width);
void SetFormClientHeight(NativeForm* form, int height);
void SetFormBounds(NativeForm* form, int left, int top, int width, int height);
void SetFormCaption(NativeForm* form, const std::string& caption);
// True once the window has the size it was last given. A window manager may
// apply a new size a moment later (X11); until then the form's place and
// sizes do not describe the same window.
bool FormSizeSettled(NativeForm* form);
// Pixels per inch of the display the form's window is on now; read once,
// when the form is made (WM_DPICHANGED tells of later changes). All sizes the
// backend takes and gives are in that display's pixels.
int FormPPI(NativeForm* form);
// What the form's frame adds to its client size at `ppi`.
TSize FormFrameSize(NativeForm* form, int ppi);
// A label's text, font or place changed: redraw it. A label that lies wholly
// outside the client area is left unmeasured.
void UpdateLabel(NativeForm* form, const TLabel& label);
// Pixel size of the label's caption in its font.
struct TextSize {
  int Width = 0, Height = 0;
};
TextSize MeasureLabel(NativeForm* form, const TLabel& label);
// The window system's own handling of a message the form did not take
// (wm::SysCommand with kSysCommandDragMove starts an interactive move).
void DefaultWindowProc(NativeForm* form, TMessage& msg);

NativeTimer* StartTimer(TTimer& timer, unsigned intervalMs);

// The dialogs of dialogs.h as the window system shows them, each modal with
// its own nested loop; dialogs.h wraps them.
bool RunInputQuery(const std::string& caption, const std::string& prompt, std::string& value);
void RunMessageBox(const std::string& text);
void RunErrorBox(const std::string& text);
bool RunYesNoBox(const std::string& text);
TAnswer RunYesNoCancelBox(const std::string& text);
void StopTimer(NativeTimer* timer);

// Copies `area` of the screen into `pixels` (row-major, area.Width *
// area.Height values, 0x00BBGGRR), every one of them when it answers true:
// the caller leaves them unset; points off every screen become
// kPixelReadFailure. What the copy needs (a shared-memory image, a memory
// DC) the backend may keep from call to call; what belongs to the system (the
// desktop's DC) it gives back within the call. False when the area could not
// be captured at all; the caller then reads pixel by pixel.
bool CaptureScreen(const ScreenArea& area, ColorValue* pixels);
// One screen pixel, one request.
ColorValue ReadScreenPixel(int x, int y);

}  // namespace plat
