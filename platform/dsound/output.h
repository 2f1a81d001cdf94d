// The device interface behind the sound stand-in: one back-end per file (SDL, virtual), chosen
// process-wide. A back-end plays in the stream's own format; it never mixes, converts or scales.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>

#include "platform/wintypes.h"

namespace dsound {

// Runs on the device's thread: writes `frames` whole frames, in the output's format, to dest.
// For 24-bit streams it may also offer the same frames with each sample widened to 32 bits (the
// low byte 0), written straight into a back-end's stream that wants them so.
class RenderProc {
  public:
    using Proc = std::function<void(BYTE* dest, DWORD frames)>;
    RenderProc() = default;
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, RenderProc>) RenderProc(F native)
        : native_(std::move(native)) {}  // converts as std::function does
    RenderProc(Proc native, Proc widened)
        : native_(std::move(native)), widened_(std::move(widened)) {}

    void operator()(BYTE* dest, DWORD frames) const { native_(dest, frames); }
    bool CanWiden() const { return static_cast<bool>(widened_); }
    void Widened(BYTE* dest, DWORD frames) const { widened_(dest, frames); }

  private:
    Proc native_;
    Proc widened_;
};

// One open output stream. Created paused; destroying it closes the stream and returns only once
// the render procedure is no longer running.
class Output {
  public:
    virtual ~Output() = default;
    virtual void Start() = 0;
    virtual void Pause() = 0;
};

// A connection to the output device, held by one IDirectSound for its whole life.
class Session {
  public:
    virtual ~Session() = default;
    // Null when the device refuses the format.
    virtual std::unique_ptr<Output> Open(const WAVEFORMATEX& format, RenderProc render) = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // Null when there is no output device.
    virtual std::unique_ptr<Session> Connect() = 0;
};

std::shared_ptr<Backend> CurrentBackend();
void SetBackend(std::shared_ptr<Backend> backend);  // null: SDL
std::shared_ptr<Backend> MakeSdlBackend();

namespace detail {
void CountOutput(int delta);
// What the SDL back-end's callback does with one period of `len` bytes of the device's stream:
// renders whole frames of outFrameBytes, 24-bit samples widened to 32 bits (in one pass when the
// render offers it, else in place after). Apart from the callback so that it can be measured
// without a sound card.
void RenderSdlPeriod(const RenderProc& render, bool widen24, DWORD outFrameBytes, BYTE* stream,
                     std::size_t len);
// Copies `samples` 3-byte samples from `from` to 4-byte ones at `to` (low byte 0); the two do not
// overlap. Reads nothing past the samples.
void WidenCopy(BYTE* to, const BYTE* from, std::size_t samples);
}  // namespace detail

}  // namespace dsound
