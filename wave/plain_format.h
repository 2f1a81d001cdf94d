// The 18-byte format a player is handed for a format record read from a file.
#pragma once

#include <windows.h>

#include <mmreg.h>

// WAVE_FORMAT_EXTENSIBLE with a full extension (cbSize >= 22) whose sub-format is PCM or IEEE
// float becomes the plain tag with cbSize 0, the other fields unchanged. Any other record's
// first 18 bytes are copied as they are. False when record or out is null.
bool PlainFormatOf(const WAVEFORMATEX* record, WAVEFORMATEX* out);
