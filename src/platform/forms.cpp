/*
 * Holds the state of forms, labels and timers and turns window messages into their events, while
 * the plat functions work on the real windows and timers. A message enters through
 * TForm::Dispatch, which catches failures, and goes on to the virtual WndProc, which raises an
 * event, hands the message to the default procedure, or both. Labels register with their form and
 * report changes to it; a timer replaces its native timer when a setting changes.
 */
#include "platform/forms.h"

#include <algorithm>
#include <exception>

#include "platform/application.h"
#include "platform/backend.h"

// The form keeps a plain pointer, so a label must be destroyed before its form: the destructor
// takes it out of the form's list.
TLabel::TLabel(TForm& owner) : owner_(owner) { owner_.labels_.push_back(this); }

TLabel::~TLabel() {
  auto& labels = owner_.labels_;
  labels.erase(std::remove(labels.begin(), labels.end(), this), labels.end());
}

void TLabel::SetCaption(const std::string& caption) {
  // Setting the same caption again keeps the measured size and causes no redraw.
  if (caption == caption_) return;
  caption_ = caption;
  Changed();
}

void TLabel::SetFont(const TFont& font) {
  font_ = font;
  Changed();
}

void TLabel::SetPosition(int left, int top) {
  left_ = left;
  top_ = top;
  Changed();
}

void TLabel::Changed() {
  measured_ = false;
  owner_.LabelChanged(*this);
}

// Without a window there is nothing to measure with: the size stays empty.
void TLabel::Measure() const {
  if (measured_ || !owner_.Native()) return;
  const plat::TextSize size = plat::MeasureLabel(owner_.Native(), *this);
  width_ = size.Width;
  height_ = size.Height;
  measured_ = true;
}

TTimer::~TTimer() {
  if (native_) plat::StopTimer(native_);
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TTimer::SetInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Restart();
}

// Stops the old native timer before starting another, so one TTimer never has two. OnTimer is a
// plain field and assigning it starts nothing: the timer starts at the next SetEnabled or
// SetInterval that changes a value.
void TTimer::Restart() {
  if (native_) {
    plat::StopTimer(native_);
    native_ = nullptr;
  }
  if (enabled_ && interval_ > 0 && OnTimer) native_ = plat::StartTimer(*this, interval_);
}

void TTimer::Fire() noexcept {
  // The handler may have been cleared since the native timer was started.
  if (!enabled_ || !OnTimer) return;
  try {
    OnTimer();
  } catch (...) {
    Application->HandleException();
  }
}

// native_ is declared before ppi_, so the window exists when its density is asked for. A message
// dispatched during this constructor reaches TForm's own WndProc, not an override.
TForm::TForm() : native_(plat::CreateNativeForm(*this)), ppi_(plat::FormPPI(native_)) {}

TForm::~TForm() { plat::DestroyNativeForm(native_); }

WindowHandle TForm::Handle() const { return plat::FormHandle(native_); }

FormGeometry TForm::Geometry() const { return plat::GetFormGeometry(native_); }

bool TForm::SizeSettled() const { return plat::FormSizeSettled(native_); }

void TForm::SetWidth(int outerWidth) { plat::SetFormOuterWidth(native_, outerWidth); }

void TForm::SetClientWidth(int width) { plat::SetFormClientWidth(native_, width); }

void TForm::SetClientHeight(int height) { plat::SetFormClientHeight(native_, height); }

void TForm::SetBounds(int left, int top, int width, int height) {
  plat::SetFormBounds(native_, left, top, width, height);
}

TSize TForm::FrameSize(int ppi) const { return plat::FormFrameSize(native_, ppi); }

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  plat::SetFormCaption(native_, caption);
}

void TForm::Show() { plat::ShowForm(native_); }

void TForm::Close() {
  TCloseAction action = TCloseAction::caFree;
  // The handler can set caNone to keep the form open; with no handler caFree stands.
  if (OnClose) OnClose(action);
  if (action == TCloseAction::caNone) return;
  if (Application->MainForm() == this) Application->Terminate();
}

void TForm::Dispatch(TMessage& msg) {
  // A failure while handling a message goes to the same report as a failed
  // tick; nothing unwinds into the window system.
  try {
    WndProc(msg);
  } catch (...) {
    Application->HandleException();
  }
}

TLabel* TForm::LabelAt(int x, int y) const {
  // Later labels are drawn over earlier ones.
  auto it = std::find_if(labels_.rbegin(), labels_.rend(),
                         [&](const TLabel* label) { return label->Contains(x, y); });
  return it == labels_.rend() ? nullptr : *it;
}

void TForm::DoCreate() {
  if (!OnCreate) return;
  try {
    OnCreate();
  } catch (...) {
    Application->HandleException();
  }
}

void TForm::WndProc(TMessage& msg) {
  switch (msg.Msg) {
    case wm::LButtonDblClk: {
      const TLabel* label = LabelAt(PointX(msg.LParam), PointY(msg.LParam));
      if (label) {
        // A label without a handler still takes the double click; the form's OnDblClick stays
        // silent.
        if (label->OnDblClick) label->OnDblClick();
      } else if (OnDblClick) {
        OnDblClick();
      }
      msg.Result = 0;
      return;
    }
    case wm::MouseMove: {
      const int x = PointX(msg.LParam), y = PointY(msg.LParam);
      // With or without the event, the message goes on to the default procedure.
      if (!LabelAt(x, y) && OnMouseMove) OnMouseMove(x, y);
      break;
    }
    case wm::Close:
      Close();
      msg.Result = 0;
      return;
    // For example, a WParam of 0x00900090 gives 0x90, which is 144 pixels per inch.
    case wm::DpiChanged:
      // The density comes twice, x in the low word and y in the high; they
      // are always equal.
      ChangeDpi(static_cast<int>(msg.WParam & 0xFFFF), reinterpret_cast<const TRect*>(msg.LParam));
      msg.Result = 0;
      return;
    case wm::GetDpiScaledSize:
      if (OnGetDpiScaledSize && msg.LParam) {
        OnGetDpiScaledSize(static_cast<int>(msg.WParam), *reinterpret_cast<TSize*>(msg.LParam));
        // Tells the window system that the size was filled in; with no handler the default
        // procedure answers.
        msg.Result = 1;
        return;
      }
      break;
    default:
      break;
  }
  plat::DefaultWindowProc(native_, msg);
}

void TForm::ChangeDpi(int newPPI, const TRect* suggested) {
  if (newPPI <= 0) return;
  // Kept because ppi_ is overwritten before the second event: a move from 96 to 144 gives both
  // handlers 96 and 144.
  const int oldPPI = ppi_;
  if (OnBeforeMonitorDpiChanged) OnBeforeMonitorDpiChanged(oldPPI, newPPI);
  ppi_ = newPPI;
  if (suggested)
    SetBounds(suggested->Left, suggested->Top, suggested->Right - suggested->Left,
              suggested->Bottom - suggested->Top);
  if (OnAfterMonitorDpiChanged) OnAfterMonitorDpiChanged(oldPPI, newPPI);
}

void TForm::LabelChanged(const TLabel& label) {
  if (native_) plat::UpdateLabel(native_, label);
}
