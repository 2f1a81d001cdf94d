// Linux: the platform's main header, as our stand-ins provide it. Not on the Windows include
// path, where the system's own header is found.
#pragma once

#include "platform/framework/messages.h"
#include "platform/framework/user.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/events.h"
#include "platform/kernel/foreground_window.h"
#include "platform/kernel/resources.h"
#include "platform/kernel/wcsicmp.h"
#include "platform/wintypes.h"
