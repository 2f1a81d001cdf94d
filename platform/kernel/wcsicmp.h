// Case-insensitive comparison of wide strings (ASCII letters fold; others compare by code unit).
#pragma once

#include "platform/wintypes.h"

int _wcsicmp(LPCWSTR a, LPCWSTR b);
