// The SDL back-end: the user's default output (or whatever SDL_AUDIODRIVER picks). The device
// runs in the stream's format; SDL converts behind it if the hardware needs that.
#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dsound/dsound.h"
#include "platform/dsound/output.h"
#include "platform/kernel/debug_output.h"

namespace dsound {

void detail::RenderSdlPeriod(const RenderProc& render, bool widen24, DWORD outFrameBytes,
                             BYTE* stream, std::size_t len) {
    DWORD frames = static_cast<DWORD>(len / outFrameBytes);
    if (widen24 && render.CanWiden()) {
        render.Widened(stream, frames);
        return;
    }
    render(stream, frames);
    if (!widen24) return;
    detail::WidenInPlace(stream, std::size_t{frames} * outFrameBytes / 4);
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

// Callback period: a power of two of frames up to 12.5 ms, at least one frame. SDL's thread
// sleeps whole periods and closing waits for two or three of them, so the period is chosen in
// time, not in frames: at 44.1 kHz 512 frames, a close of 30 to 45 ms (dummy, disk, ALSA). SDL is
// the fall-back output; the server's stream is the one that wakes rarely.
Uint16 PeriodFrames(DWORD rate) {
    Uint16 n = 1;
    while (n < 16384 && n * 2u <= rate / 80) n = static_cast<Uint16>(n * 2);
    return n;
}

// Beyond this period, the close finishes on a thread of its own (rates under 67 Hz).
constexpr DWORD kLongestWaitMs = 15;

// What SDL's thread sees of an output; it outlives the output when the close finishes apart.
struct Shared {
    RenderProc render;
    bool widen = false;
    DWORD outFrameBytes = 0;
    std::mutex gateLock;
    std::condition_variable gate;
    // After a pause, periods of silence before the thread waits: they push the last sound out
    // of what holds it downstream (the device's buffer, the disk driver's stdio buffer).
    static constexpr int kTailPeriods = 2;
    BYTE silence = 0;        // the format's: 0x80 for unsigned 8-bit
    bool running = false;    // under gateLock
    bool closing = false;    // under gateLock: render no more, wait no more
    bool rendering = false;  // under gateLock: the callback is using `render`
    int tail = 0;            // under gateLock

    // A device that never blocks (ALSA's null or file plugin as the default device) asks for
    // periods as fast as they come: once the sound sent is this far ahead of the clock, and
    // more than a sound card's clock could drift, the output keeps to the clock itself.
    static constexpr auto kMostAhead = std::chrono::milliseconds(200);
    DWORD rate = 0;
    // SDL's thread only: frames sent since the clock was last taken up.
    std::chrono::steady_clock::time_point since;
    std::uint64_t sent = 0;
    bool paced = false;  // the device has shown it has no clock of its own

    // Under gateLock (l), before a period of `frames` frames; after a wait the count starts
    // again. Sleeps while the sound sent is ahead of the clock, waking for a close.
    void Pace(std::unique_lock<std::mutex>& l, DWORD frames, bool waited) {
        const auto now = std::chrono::steady_clock::now();
        if (waited || sent == 0) {
            since = now;
            sent = 0;
        }
        const auto sound = std::chrono::microseconds(sent * 1'000'000 / rate);
        const auto ahead =
            sound - std::chrono::duration_cast<std::chrono::microseconds>(now - since);
        if (!paced && ahead > kMostAhead + sound / 100) paced = true;
        if (paced && ahead > kMostAhead)
            gate.wait_for(l, ahead - kMostAhead, [this] { return closing; });
        sent += frames;
    }
};

// SDL calls this holding its device lock. Waiting here is what keeps a paused output from
// waking, and it means: while the callback waits, SDL_LockAudioDevice, SDL_PauseAudioDevice and
// SDL_CloseAudioDevice block until `closing` or `running` is set. Set one before calling them.
void SDLCALL Callback(void* user, Uint8* stream, int len) {
    auto* s = static_cast<Shared*>(user);
    {
        std::unique_lock l(s->gateLock);
        bool waited = false;
        if (!s->running && s->tail > 0) {
            --s->tail;
        } else if (!s->running && !s->closing) {
            s->gate.wait(l, [s] { return s->running || s->closing; });
            waited = true;
        }
        if (!s->closing) s->Pace(l, static_cast<DWORD>(len) / s->outFrameBytes, waited);
        if (s->closing) {
            std::memset(stream, s->silence, static_cast<std::size_t>(len));
            return;
        }
        s->rendering = true;
    }
    detail::RenderSdlPeriod(s->render, s->widen, s->outFrameBytes, stream,
                            static_cast<std::size_t>(len));
    {
        std::lock_guard l(s->gateLock);
        s->rendering = false;
    }
    s->gate.notify_all();
}

// SDL's audio is up while a session or a close finishing apart needs it; down in between, so a
// later session takes up a changed SDL_AUDIODRIVER.
struct Users {
    std::mutex lock;
    std::condition_variable closed;
    int users = 0;    // under lock
    int closing = 0;  // closes finishing apart; under lock
};
// Never destroyed: a close finishing apart may outlive main().
Users& U() {
    static Users* u = new Users;
    return *u;
}

// SDL's dummy and disk drivers open one device at a time: a close still finishing holds it.
SDL_AudioDeviceID OpenDevice(SDL_AudioSpec& want, SDL_AudioSpec& have) {
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id != 0) return id;
    std::unique_lock l(U().lock);
    if (U().closing == 0) return 0;
    // SDL's close sleeps out the period under way and two more to drain: at 1 Hz, three
    // seconds and the render.
    U().closed.wait_for(l, std::chrono::seconds(5), [] { return U().closing == 0; });
    l.unlock();
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

bool Acquire() {
    std::lock_guard l(U().lock);
    if (U().users == 0) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the program handles its own signals
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            SetErrorText(u"SDL has no sound output: " + kernel::FromUtf8(SDL_GetError()));
            return false;
        }
    }
    ++U().users;
    return true;
}

void Release() {
    std::lock_guard l(U().lock);
    if (--U().users == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

class SdlOutput final : public Output {
  public:
    SdlOutput(const WAVEFORMATEX& f, Source source, HRESULT* hr)
        : shared_(std::make_shared<Shared>()), lost_(std::move(source.lost)) {
        shared_->render = std::move(source.render);
        shared_->widen = f.wBitsPerSample == 24;
        shared_->outFrameBytes = f.nChannels * (shared_->widen ? 4u : f.wBitsPerSample / 8u);
        shared_->silence = SdlFormatOf(f) == AUDIO_U8 ? 0x80 : 0x00;
        shared_->rate = f.nSamplesPerSec;
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(f.nSamplesPerSec);
        want.format = SdlFormatOf(f);
        want.channels = static_cast<Uint8>(f.nChannels);
        want.samples = PeriodFrames(f.nSamplesPerSec);
        want.callback = &Callback;
        want.userdata = shared_.get();
        periodMs_ = static_cast<DWORD>(std::uint64_t{want.samples} * 1000 / f.nSamplesPerSec);
        SDL_AudioSpec have{};
        device_ = OpenDevice(want, have);
        if (device_ == 0) {
            *hr = DSERR_NODRIVER;
            SetErrorText(u"the output could not be opened: " + kernel::FromUtf8(SDL_GetError()));
            return;
        }
        // SDL's own pause still runs its thread, writing silence every period. Ours holds that
        // thread in the callback instead, so a paused output wakes nothing.
        SDL_PauseAudioDevice(device_, 0);
    }
    ~SdlOutput() override {
        if (device_ == 0) return;
        {
            // A render under way uses the device this output belongs to: it ends first. It
            // takes one period's copy, not a period's sleep, so the close stays bounded.
            std::unique_lock l(shared_->gateLock);
            shared_->closing = true;
            shared_->gate.notify_all();
            shared_->gate.wait(l, [s = shared_.get()] { return !s->rendering; });
        }
        if (periodMs_ <= kLongestWaitMs) {
            SDL_CloseAudioDevice(device_);  // waits for the current period
            return;
        }
        // A period of seconds (a rate of a few frames a second): SDL's thread may sleep that
        // long, and the output must not. It renders nothing more; its close ends apart.
        {
            std::lock_guard l(U().lock);
            ++U().users;  // SDL's audio stays up until that close is done
            ++U().closing;
        }
        std::thread([id = device_, keep = shared_] {
            SDL_CloseAudioDevice(id);
            {
                std::lock_guard l(U().lock);
                --U().closing;
            }
            U().closed.notify_all();
            Release();
        }).detach();
    }
    bool ok() const { return device_ != 0; }
    // Never SDL_PauseAudioDevice here: it waits for SDL's device lock, held by a waiting callback.
    void Start() override {
        {
            std::lock_guard l(shared_->gateLock);
            shared_->running = true;
        }
        shared_->gate.notify_all();
    }
    void Pause() override {
        std::lock_guard l(shared_->gateLock);
        shared_->running = false;
        shared_->tail = Shared::kTailPeriods;
    }
    // SDL stops a device it lost (unplugged; the disk driver when a write fails, e.g. a full
    // disk); it says no more than that.
    bool Alive() override {
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return true;
        if (lost_)
            lost_(
                u"the output device went away (SDL's disk output: the file could not "
                u"be written, for instance a full disk)");
        return false;
    }

  private:
    std::shared_ptr<Shared> shared_;
    std::function<void(const std::u16string&)> lost_;
    SDL_AudioDeviceID device_ = 0;
    DWORD periodMs_ = 0;
};

class SdlSession final : public Session {
  public:
    ~SdlSession() override { Release(); }
    Limits limits() const override { return {768000, 8}; }
    std::unique_ptr<Output> Open(const WAVEFORMATEX& f, Source source, HRESULT* hr) override {
        auto out = std::make_unique<SdlOutput>(f, std::move(source), hr);
        if (!out->ok()) return nullptr;
        return out;
    }
};

class SdlBackend final : public Backend {
  public:
    // No count of devices is asked: plain ALSA lists none, yet its default device opens.
    std::unique_ptr<Session> Connect() override {
        if (!Acquire()) return nullptr;
        return std::make_unique<SdlSession>();
    }
};

}  // namespace

std::shared_ptr<Backend> MakeSdlBackend() { return std::make_shared<SdlBackend>(); }

}  // namespace dsound
