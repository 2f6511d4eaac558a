// Resource ids shared by colorprobe.rc and the backend.
#pragma once

// The program's icon: the first (and only) icon group of ColorProbe.exe.
#define COLORPROBE_ICON 1
