// Linux: the <ksmedia.h> header (wave formats), as our stand-in types provide it.
#pragma once

#include "platform/wintypes.h"
