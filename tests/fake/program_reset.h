// Puts every process-wide variable of the program back to its start value, and
// the fake backend with it, so each in-process test starts like a new process.
#pragma once

namespace fake {
void ResetProgram();
}
