// Linux: the multimedia library's header, as our stand-in provides it.
#pragma once

#include "platform/winmm/mmio.h"
#include "platform/winmm/timers.h"
#include "platform/wintypes.h"
