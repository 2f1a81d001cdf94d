// The SDL back-end: the user's default output (or whatever SDL_AUDIODRIVER picks). The device
// runs in the stream's format; SDL converts behind it if the hardware needs that.
#include <SDL.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/dsound/output.h"

namespace dsound {

namespace {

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

void detail::RenderSdlPeriod(const RenderProc& render, bool widen24, DWORD outFrameBytes,
                             BYTE* stream, std::size_t len) {
    DWORD frames = static_cast<DWORD>(len / outFrameBytes);
    if (widen24 && render.CanWiden()) {
        render.Widened(stream, frames);
        return;
    }
    render(stream, frames);
    if (!widen24) return;
    // In place, from the end: 3-byte samples at the front become 4-byte ones.
    std::size_t samples = std::size_t{frames} * outFrameBytes / 4;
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

namespace {

SDL_AudioFormat SdlFormatOf(const WAVEFORMATEX& f) {
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return AUDIO_F32LSB;
    switch (f.wBitsPerSample) {
        case 8:
            return AUDIO_U8;
        case 16:
            return AUDIO_S16LSB;
        default:
            return AUDIO_S32LSB;  // 24-bit samples are widened to 32 bits, losslessly
    }
}

// Callback period: about 85 ms, a power of two as SDL likes it. The player buffers two seconds
// and needs no low latency; every period is a wake-up of SDL's thread, which costs more than
// the samples it moves.
Uint16 PeriodFrames(DWORD rate) {
    Uint16 n = 256;
    while (n < 16384 && n < rate / 12) n = static_cast<Uint16>(n * 2);
    return n;
}

class SdlOutput final : public Output {
  public:
    SdlOutput(const WAVEFORMATEX& f, RenderProc render)
        : render_(std::move(render)), widen_(f.wBitsPerSample == 24) {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(f.nSamplesPerSec);
        want.format = SdlFormatOf(f);
        want.channels = static_cast<Uint8>(f.nChannels);
        want.samples = PeriodFrames(f.nSamplesPerSec);
        want.callback = &SdlOutput::Callback;
        want.userdata = this;
        outFrameBytes_ = f.nChannels * (widen_ ? 4u : f.wBitsPerSample / 8u);
        if (f.nChannels > 255) return;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) return;
        detail::CountOutput(+1);
        // SDL's own pause still runs its thread, writing silence every period. Ours holds that
        // thread in the callback instead, so a paused output wakes nothing.
        SDL_PauseAudioDevice(device_, 0);
    }
    ~SdlOutput() override {
        if (device_ == 0) return;
        {
            // Closing takes SDL's device lock, which a held callback keeps: let it go first.
            std::lock_guard l(gateLock_);
            closing_ = true;
        }
        gate_.notify_all();
        SDL_CloseAudioDevice(device_);  // waits for a running callback
        detail::CountOutput(-1);
    }
    bool ok() const { return device_ != 0; }
    // Never SDL_PauseAudioDevice here: it waits for SDL's device lock, held by a waiting callback.
    void Start() override {
        {
            std::lock_guard l(gateLock_);
            running_ = true;
        }
        gate_.notify_all();
    }
    void Pause() override {
        std::lock_guard l(gateLock_);
        running_ = false;
        tail_ = kTailPeriods;
    }

  private:
    static void SDLCALL Callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlOutput*>(user);
        {
            std::unique_lock l(self->gateLock_);
            if (!self->running_ && self->tail_ > 0)
                --self->tail_;
            else
                self->gate_.wait(l, [self] { return self->running_ || self->closing_; });
        }
        detail::RenderSdlPeriod(self->render_, self->widen_, self->outFrameBytes_, stream,
                                static_cast<std::size_t>(len));
    }

    RenderProc render_;
    bool widen_;
    DWORD outFrameBytes_ = 0;
    SDL_AudioDeviceID device_ = 0;
    std::mutex gateLock_;
    std::condition_variable gate_;
    // After a pause, periods of silence before the thread waits: they push the last sound out
    // of what holds it downstream (the device's buffer, the disk driver's stdio buffer).
    static constexpr int kTailPeriods = 2;
    bool running_ = false;  // under gateLock_
    bool closing_ = false;  // under gateLock_
    int tail_ = 0;          // under gateLock_
};

class SdlSession final : public Session {
  public:
    ~SdlSession() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
    std::unique_ptr<Output> Open(const WAVEFORMATEX& f, RenderProc render) override {
        auto out = std::make_unique<SdlOutput>(f, std::move(render));
        if (!out->ok()) return nullptr;
        return out;
    }
};

class SdlBackend final : public Backend {
  public:
    std::unique_ptr<Session> Connect() override {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
        // -1 means the driver cannot list its devices; opening the default may still work.
        if (SDL_GetNumAudioDevices(0) == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
        return std::make_unique<SdlSession>();
    }
};

}  // namespace

std::shared_ptr<Backend> MakeSdlBackend() { return std::make_shared<SdlBackend>(); }

}  // namespace dsound
