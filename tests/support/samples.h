// Formats and sample bytes for tests: the one way every test builds a wave format record and
// a byte pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

#include <mmreg.h>
#include <mmsystem.h>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// nBlockAlign is channels x whole bytes per sample and nAvgBytesPerSec rate x nBlockAlign; a
// test that needs other values sets them after.
inline WAVEFORMATEX PcmFormat(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * (bits / 8));
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

inline WAVEFORMATEX FloatFormat(WORD channels, DWORD rate) {
    return PcmFormat(channels, rate, 32, WAVE_FORMAT_IEEE_FLOAT);
}

inline WAVEFORMATEXTENSIBLE ExtensibleFormat(WORD channels, DWORD rate, WORD bits,
                                             const GUID& subFormat) {
    WAVEFORMATEXTENSIBLE x{};
    x.Format = PcmFormat(channels, rate, bits, WAVE_FORMAT_EXTENSIBLE);
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = bits;
    x.dwChannelMask = channels == 1 ? 0x4u : 0x3u;
    x.SubFormat = subFormat;
    return x;
}

// count bytes that differ from their neighbours, so a lost or repeated byte shows.
inline Bytes Pattern(std::size_t count, std::uint32_t seed = 1) {
    Bytes out(count);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

}  // namespace testsupport
