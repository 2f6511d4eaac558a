/*
 * Returns the fake backend and then the program's own globals to fixed start values.
 */
#include "fake/program_reset.h"

#include "fake/fake_backend.h"
#include "hotkey/key_watch.h"
#include "platform/application.h"
#include "probe/mask_table.h"
#include "probe/probe_state.h"
#include "window/form1.h"

namespace fake {

void ResetProgram() {
  Reset();
  MaskColors = kDefaultMasks;
  CurrentColor = {};
  InputActive = false;
  CompactWidth = 0;
  ExpandedView = false;
  TickCount = 0;
  KeyStates = {};
  KeysReady = false;
  DragArmed = false;
  MaskFileUnreadable = false;
  SaveFailureShown = false;
  SessionEndSaved = false;
  // Only the pointer is cleared here; WindowTest::TearDown destroys the forms before it does the
  // same.
  Form1 = nullptr;
  Application->OnModalEnd = nullptr;
}

}  // namespace fake
