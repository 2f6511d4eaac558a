// The probe window: a tiny always-on-top form over another application. It
// shows the nearest mask's number (compact view) or also the sampled colour,
// the three nearest masks and a tick counter (expanded view), toggled by a
// double click. Its timer drives the key watch and the probe every 300 ms.
// Pressing anywhere on it drags it, once the pointer has crossed its bare
// area.
#pragma once

#include <memory>
#include <string>

#include "platform/forms.h"

// Sizes as designed, at 96 pixels per inch; the window scales them to the
// display it is on (TForm::ScaleValue).
inline constexpr int kCompactOuterWidth = 40;
inline constexpr int kExpandedWidthFactor = 8;
inline constexpr int kCompactClientHeight = 21;
inline constexpr int kExpandedClientHeight = 64;
inline constexpr unsigned kTickMs = 300;

inline constexpr const char* kProgramTitle = "ColorProbe";
inline constexpr const char* kLabelFontName = "ＭＳ Ｐゴシック";
// What the error report says of a failure that carries no text.
inline constexpr const char* kUnknownFailureText = "予期しないエラーが発生しました。";
inline constexpr const char* kLoadFailedText = "マスクファイルを読み込めませんでした。";
inline constexpr const char* kLoadFailedTail = "既定のマスクで続けます。";
inline constexpr const char* kSaveFailedText = "マスクファイルを保存できませんでした。";
inline constexpr const char* kSaveFailedTail = "保存せずに終了しますか？";
inline constexpr const char* kOverwriteUnreadText =
    "起動時に読み込めなかったマスクファイルを上書きしますか？";
inline constexpr const char* kSaveRetriedTail =
    "設定したマスクは、終了するときにもう一度保存します。";

class TForm1 : public TForm {
 public:
  TForm1();

  std::unique_ptr<TTimer> Timer1;
  std::unique_ptr<TLabel> Label3;  // mask number
  std::unique_ptr<TLabel> Label1;  // colour line
  std::unique_ptr<TLabel> Label2;  // second candidate
  std::unique_ptr<TLabel> Label4;  // third candidate
  std::unique_ptr<TLabel> Label5;  // tick counter
  std::unique_ptr<TLabel> Label6;  // first candidate

  void Timer1Timer();
  void PaintBox1MouseMove(int x, int y);
  void FormDblClick();
  void FormCreate();
  void FormClose(TCloseAction& action);
  void FormAfterMonitorDpiChanged(int oldPPI, int newPPI);
  void FormGetDpiScaledSize(int newPPI, TSize& outer);

 protected:
  void WndProc(TMessage& msg) override;

 private:
  // Fonts and label bounds at the current density, from the designed ones.
  void ScaleLayout();
  // The sizes of the view ExpandedView names, at the current density.
  void ShowView();
};

extern TForm1* Form1;
// Gives the application the program's title and failure text. The entry
// point does it first of all, since a box may show before the window exists
// (a warning at start-up); the window does it again when it is made.
void NameApplication();
// Set once the pointer has moved over the bare client area; from then on a
// press anywhere on the window drags it.
extern bool DragArmed;
// The mask file existed at start but could not be read: do not overwrite it
// without asking, which only the close does.
extern bool MaskFileUnreadable;
// A save after a teach failed and the user has been told; set back once a
// save succeeds, so each run of failures is told once.
extern bool SaveFailureShown;
// The session's end was asked and the masks were saved then; the end itself
// saves no more. Set back when the end is told (or called off).
extern bool SessionEndSaved;

// After a mask was taught: saves at once, so nothing taught is lost however
// the program ends. A failure is told once; the close saves again and asks.
void SaveTaughtMasks();
