// Audio whose samples say which frame they belong to, so a tap shows exactly what was lost,
// repeated or changed.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/wintypes.h"

namespace soundtest {

using Bytes = std::vector<std::uint8_t>;

// The bytes of frames [first, first + count) of `format`: every sample is a function of its
// frame and channel, distinct from its neighbours and never the format's silence. Floats stay
// finite and inside [-1, 1).
inline Bytes NumberedFrames(const WAVEFORMATEX& format, std::uint32_t first, std::uint32_t count) {
    const unsigned bytes = format.wBitsPerSample / 8;
    Bytes out(std::size_t{count} * format.nBlockAlign);
    std::uint8_t* p = out.data();
    for (std::uint32_t n = first; n < first + count; ++n) {
        for (unsigned ch = 0; ch < format.nChannels; ++ch) {
            std::uint32_t v = (n * 2654435761u) ^ (ch * 0x9E3779B9u) ^ (n >> 7);
            if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
                float f = static_cast<float>(static_cast<std::int32_t>(v) >> 8) / 8388608.0f;
                std::memcpy(p, &f, 4);
            } else {
                if (bytes == 1 && (v & 0xFF) == 0x80) v ^= 1;
                if ((v & ((1ull << (8 * bytes)) - 1)) == 0) v |= 1;
                for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
            }
            p += bytes;
        }
    }
    return out;
}

// 16-bit stereo frames that carry their own number: left the low 16 bits, right the high 16
// bits plus one (so no frame is silence).
inline Bytes CountingStereo16(std::uint32_t first, std::uint32_t count) {
    Bytes out(std::size_t{count} * 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t n = first + i;
        const std::uint16_t l = static_cast<std::uint16_t>(n);
        const std::uint16_t r = static_cast<std::uint16_t>((n >> 16) + 1);
        std::memcpy(&out[std::size_t{i} * 4], &l, 2);
        std::memcpy(&out[std::size_t{i} * 4 + 2], &r, 2);
    }
    return out;
}

// The frame number a CountingStereo16 frame carries; nothing for silence.
inline std::optional<std::uint32_t> CountingFrame(const std::uint8_t* frame) {
    std::uint16_t l, r;
    std::memcpy(&l, frame, 2);
    std::memcpy(&r, frame + 2, 2);
    if (r == 0) return std::nullopt;
    return (std::uint32_t{static_cast<std::uint16_t>(r - 1)} << 16) | l;
}

}  // namespace soundtest
