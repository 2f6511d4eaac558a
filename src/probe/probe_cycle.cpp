#include "probe/probe_cycle.h"

#include <cstdio>
#include <exception>

#include "platform/screen.h"
#include "probe/probe_state.h"
#include "probe/screen_scan.h"
#include "window/form1.h"

RGBColor CurrentColor;
bool InputActive = false;
int CompactWidth = 0;
bool ExpandedView = false;
int TickCount = 0;

std::string ColorLine(ColorValue v) {
  char text[64];
  std::snprintf(text, sizeof text, "%08X(%u,%u,%u)", static_cast<unsigned>(v),
                static_cast<unsigned>(v & 0xFF), static_cast<unsigned>((v >> 8) & 0xFF),
                static_cast<unsigned>((v >> 16) & 0xFF));
  return std::string("[色値] ") + text;
}

std::string CandidateLine(int rank, const RankedMask& pair) {
  return "[候補" + std::to_string(rank) + "] " + std::to_string(MaskNumber(pair.Slot)) + " (" +
         std::to_string(pair.Distance) + ")";
}

namespace {

// The last step of every tick that runs: the counter, 1..999 then 0, and its
// label.
void AdvanceCounter() {
  ++TickCount;
  if (TickCount > 999) TickCount = 0;
  Form1->Label5->SetCaption(std::to_string(TickCount));
}

void ShowSample(ColorValue v) {
  const bool expanded = ExpandedView;
  const std::uint8_t r = v & 0xFF, gr = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF;
  CurrentColor = {r, gr, b};
  if (expanded) Form1->Label1->SetCaption(ColorLine(v));

  const MaskRanking ranking = RankMasks(r, gr, b, expanded ? 3 : 1);
  Form1->Label3->SetCaption(std::to_string(MaskNumber(ranking.Pairs[0].Slot)));
  if (expanded) {
    Form1->Label6->SetCaption(CandidateLine(1, ranking.Pairs[0]));
    Form1->Label2->SetCaption(CandidateLine(2, ranking.Pairs[1]));
    Form1->Label4->SetCaption(CandidateLine(3, ranking.Pairs[2]));
  }
}

// Scans below the window and shows what it finds.
void Probe() {
  const FormGeometry g = Form1->Geometry();
  // A patch on a scaled display is scaled too: the strip's length and the
  // sample's offset follow the window's scale, so the sample lands at the
  // same place inside it. The width follows through CompactWidth.
  const StripShape shape{Form1->ScaleValue(kScanRows), Form1->ScaleValue(kSampleDx),
                         Form1->ScaleValue(kSampleDy)};
  // The strip as it is now, copied in one request.
  const ScreenSource screen(ScanArea(g.Left, g.Top, g.Height, CompactWidth, shape));
  const ProbeResult found = ScanBelowWindow(screen, g.Left, g.Top, g.Height, CompactWidth, shape);
  // A failed read is no colour: teaching it would store white from a pixel
  // that was never seen.
  if (!found.Found || found.Color == kPixelReadFailure) return;
  ShowSample(found.Color);
}

}  // namespace

void RunProbeCycle() {
  if (InputActive) return;
  // The counter advances however the probe ends; a failure of the probe is
  // passed on after it. Not from a destructor: showing the counter calls the
  // window system, which may fail too.
  std::exception_ptr failure;
  try {
    Probe();
  } catch (...) {
    failure = std::current_exception();
  }
  AdvanceCounter();
  if (failure) std::rethrow_exception(failure);
}
