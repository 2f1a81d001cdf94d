// 24-bit samples widened to 32 bits (the low byte 0), for outputs that take no 3-byte samples.
#include <cstddef>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/dsound/output.h"

namespace dsound {

namespace {

// The widening stays hand-written: plain code, as GCC 12 compiles it at -O2 or -O3, is not
// vectorised and takes 14 to 21 times a memcpy of the widened bytes; these take 1.8 times.
#if defined(__x86_64__)
// Widens the last samples in groups of four, one shuffle each; returns how many samples at the
// front are left. Each group is read whole (16 bytes, its 12 and 4 past them inside the stream)
// before its 16 bytes are written, and writes start at or past the bytes they replace.
__attribute__((target("ssse3"))) std::size_t WidenGroups(BYTE* stream, std::size_t samples) {
    const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    std::size_t i = samples;
    // Sixteen samples a turn, all read before any is written: the writes no longer wait for the
    // core to rule out that a read depends on them.
    while (i >= 16) {
        i -= 16;
        const BYTE* from = stream + i * 3;
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 12));
        __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 24));
        __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 36));
        auto* to = reinterpret_cast<__m128i*>(stream + i * 4);
        _mm_storeu_si128(to + 3, _mm_shuffle_epi8(v3, spread));
        _mm_storeu_si128(to + 2, _mm_shuffle_epi8(v2, spread));
        _mm_storeu_si128(to + 1, _mm_shuffle_epi8(v1, spread));
        _mm_storeu_si128(to, _mm_shuffle_epi8(v0, spread));
    }
    while (i >= 4) {
        i -= 4;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + i * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(stream + i * 4), _mm_shuffle_epi8(v, spread));
    }
    return i;
}
#endif

#if defined(__x86_64__)
// Forward, out of place; returns how many samples are done. Each load takes 16 bytes for the 12
// of four samples, so groups stop while 4 more source bytes remain to be read.
__attribute__((target("ssse3"))) std::size_t WidenCopyGroups(BYTE* to, const BYTE* from,
                                                             std::size_t samples) {
    const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    std::size_t i = 0;
    while (i + 22 <= samples) {  // 16 samples, and the last load's 4 bytes past them
        const BYTE* s = from + i * 3;
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
        __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 24));
        __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 36));
        auto* d = reinterpret_cast<__m128i*>(to + i * 4);
        _mm_storeu_si128(d, _mm_shuffle_epi8(v0, spread));
        _mm_storeu_si128(d + 1, _mm_shuffle_epi8(v1, spread));
        _mm_storeu_si128(d + 2, _mm_shuffle_epi8(v2, spread));
        _mm_storeu_si128(d + 3, _mm_shuffle_epi8(v3, spread));
        i += 16;
    }
    while (i + 6 <= samples) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), _mm_shuffle_epi8(v, spread));
        i += 4;
    }
    return i;
}
#endif

}  // namespace

void detail::WidenCopy(BYTE* to, const BYTE* from, std::size_t samples) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("ssse3")) i = WidenCopyGroups(to, from, samples);
#endif
    for (; i < samples; ++i) {
        const BYTE* s = from + i * 3;
        BYTE* d = to + i * 4;
        d[0] = 0;
        d[1] = s[0];
        d[2] = s[1];
        d[3] = s[2];
    }
}

void detail::WidenInPlace(BYTE* stream, std::size_t samples) {
    // From the end: 3-byte samples at the front become 4-byte ones.
#if defined(__x86_64__)
    if (__builtin_cpu_supports("ssse3")) samples = WidenGroups(stream, samples);
#endif
    for (std::size_t i = samples; i-- > 0;) {
        const BYTE* s = stream + i * 3;
        BYTE b0 = s[0], b1 = s[1], b2 = s[2];
        BYTE* d = stream + i * 4;
        d[0] = 0;
        d[1] = b0;
        d[2] = b1;
        d[3] = b2;
    }
}

}  // namespace dsound
