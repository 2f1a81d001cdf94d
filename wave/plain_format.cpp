/*
 * Copies the record's fixed head first, then retags that copy when the extension names PCM or
 * float.
 */
#include "wave/plain_format.h"

#include <ks.h>
#include <ksmedia.h>

#include <cstddef>
#include <cstring>

bool PlainFormatOf(const WAVEFORMATEX* record, WAVEFORMATEX* out) {
    if (!record || !out) return false;
    std::memcpy(out, record, sizeof(WAVEFORMATEX));
    // The extension is 22 bytes (40 - 18); with a smaller cbSize, reading SubFormat could run past
    // the record.
    if (record->wFormatTag != WAVE_FORMAT_EXTENSIBLE || record->cbSize < 22) return true;

    GUID sub;
    // Copied bytewise, so the record needs no alignment.
    std::memcpy(&sub,
                reinterpret_cast<const BYTE*>(record) + offsetof(WAVEFORMATEXTENSIBLE, SubFormat),
                sizeof(sub));
    if (sub == KSDATAFORMAT_SUBTYPE_PCM) {
        out->wFormatTag = WAVE_FORMAT_PCM;
        out->cbSize = 0;
    } else if (sub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
        out->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        out->cbSize = 0;
    }
    return true;
}
