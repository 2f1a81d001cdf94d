// Linux: the sound library's header, as our stand-in provides it.
#pragma once

#include "platform/dsound/dsound.h"
