// Linux: the common dialogs' header (the file dialog's flags), as our stand-in provides it.
#pragma once

#include "platform/framework/messages.h"
