// Linux: the common controls' header (the trackbar's messages), as our stand-in provides it.
#pragma once

#include "platform/framework/messages.h"
