// One timer tick's probing: scan below Form1, remember the sample, name the
// nearest mask and, in the expanded view, show the colour and the three
// nearest masks; then advance the tick counter.
#pragma once

#include <string>

#include "platform/types.h"
#include "probe/mask_table.h"

void RunProbeCycle();

// "[色値] 0052638C(140,99,82)"
std::string ColorLine(ColorValue v);
// "[候補2] 13 (41)" for rank 2
std::string CandidateLine(int rank, const RankedMask& pair);
