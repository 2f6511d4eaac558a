// The small form library the program is written against: a top-level form,
// labels that the form draws itself, and a timer.
//
// The portable half lives here; everything that touches a real window goes
// through the backend interface in backend.h. Labels have no windows of their
// own: a press or double click over a label reaches the form's window
// procedure, and the form decides which event it raises.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace plat {
struct NativeForm;
struct NativeTimer;
}  // namespace plat

struct TFont {
  // The family; where it is not installed the backend uses its own
  // substitutes (on Win32 the system's font mapper chooses).
  std::string Name;
  int Height = 12;  // character height in pixels
  bool Bold = false;
};

// What closing a form does, as OnClose leaves it: nothing, or close it (the
// main form's closing ends the application).
enum class TCloseAction { caNone, caFree };

class TForm;

// A text drawn on its form at a client position. Labels size themselves to
// their text.
class TLabel {
 public:
  explicit TLabel(TForm& owner);
  ~TLabel();
  TLabel(const TLabel&) = delete;
  TLabel& operator=(const TLabel&) = delete;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);

  int Left() const { return left_; }
  int Top() const { return top_; }
  // The size of the text as drawn, measured when first asked for after a
  // change: a label nobody can see, as the counter in the compact view,
  // changes every tick and is then never measured.
  int Width() const {
    Measure();
    return width_;
  }
  int Height() const {
    Measure();
    return height_;
  }
  void SetPosition(int left, int top);
  bool Contains(int x, int y) const {
    return x >= left_ && x < left_ + Width() && y >= top_ && y < top_ + Height();
  }

  std::function<void()> OnDblClick;

 private:
  // Forgets the measured size and has the label redrawn.
  void Changed();
  void Measure() const;

  TForm& owner_;
  std::string caption_;
  TFont font_;
  int left_ = 0, top_ = 0;
  mutable int width_ = 0, height_ = 0;
  mutable bool measured_ = false;
};

// Raises OnTimer every Interval milliseconds while enabled. The backend calls
// Fire(); a failure in the handler goes to the application's error report,
// which shows a failure that comes back tick after tick only once.
class TTimer {
 public:
  TTimer() = default;
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);

  // Throws nothing: the backend calls it from the window system's frames.
  void Fire() noexcept;

  std::function<void()> OnTimer;

 private:
  void Restart();

  bool enabled_ = true;
  unsigned interval_ = 1000;
  plat::NativeTimer* native_ = nullptr;
};

// Outer geometry includes the frame and title bar; client geometry does not.
struct FormGeometry {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int ClientWidth = 0, ClientHeight = 0;
};

class TForm {
 public:
  TForm();
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  WindowHandle Handle() const;

  // The place and sizes are read from the window system every time: the
  // user may have moved the form, and the window system may have given it
  // another size than the one last set (a window manager applies a new size
  // a moment later; a compositor may keep a window larger than asked).
  int Left() const { return Geometry().Left; }
  int Top() const { return Geometry().Top; }
  int Width() const { return Geometry().Width; }
  int Height() const { return Geometry().Height; }
  int ClientWidth() const { return Geometry().ClientWidth; }
  int ClientHeight() const { return Geometry().ClientHeight; }
  FormGeometry Geometry() const;
  // False while the window system has yet to give the window the size last
  // set (plat::FormSizeSettled).
  bool SizeSettled() const;

  void SetWidth(int outerWidth);
  void SetClientWidth(int width);
  void SetClientHeight(int height);
  // Outer rectangle on the screen.
  void SetBounds(int left, int top, int width, int height);

  // Pixels per inch of the display the form is on (96 at 100 % scale); every
  // size and position of the form and its labels is in that display's
  // pixels.
  int CurrentPPI() const { return ppi_; }
  // A size designed at 96 pixels per inch, in pixels at CurrentPPI.
  int ScaleValue(int value) const { return ScaleForPPI(value, ppi_); }
  // What the frame adds to the client size at `ppi`.
  TSize FrameSize(int ppi) const;
  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return caption_; }

  void Show();
  // Asks the form to close, as the close box does: OnClose decides.
  void Close();

  // Every message of the form's window comes in here, from the backend. A
  // failure while handling it goes to the application's error report.
  void Dispatch(TMessage& msg);

  const std::vector<TLabel*>& Labels() const { return labels_; }
  // The topmost label under a client point, or null over the bare form.
  TLabel* LabelAt(int x, int y) const;

  plat::NativeForm* Native() const { return native_; }

  std::function<void()> OnCreate;
  std::function<void(TCloseAction&)> OnClose;
  std::function<void()> OnDblClick;
  std::function<void(int x, int y)> OnMouseMove;  // only over the bare form
  // The form moved to a display of another density (WM_DPICHANGED). Before
  // runs at the old CurrentPPI with the old geometry; then the form takes the
  // suggested rectangle and the new CurrentPPI, and After runs.
  std::function<void(int oldPPI, int newPPI)> OnBeforeMonitorDpiChanged;
  std::function<void(int oldPPI, int newPPI)> OnAfterMonitorDpiChanged;
  // Asked before such a move (WM_GETDPISCALEDSIZE): the outer size the form
  // will have at `newPPI`. Unanswered, the system scales the current size.
  std::function<void(int newPPI, TSize& outer)> OnGetDpiScaledSize;

  // Runs OnCreate; a failure is reported and ends it early.
  void DoCreate();

 protected:
  // Default handling raises the form's events and hands the rest to the
  // window system. A form overrides it to see messages first.
  virtual void WndProc(TMessage& msg);

 private:
  friend class TLabel;
  void LabelChanged(const TLabel& label);

  void ChangeDpi(int newPPI, const TRect* suggested);

  plat::NativeForm* native_ = nullptr;
  int ppi_ = kDesignPPI;
  std::string caption_;
  std::vector<TLabel*> labels_;
};
