// The device interface behind the sound stand-in: one back-end per file (SDL, virtual), chosen
// process-wide. A back-end plays in the stream's own format; it never mixes, converts or scales.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/wintypes.h"

namespace dsound {

// Runs on the device's thread: writes `frames` whole frames, in the output's format, to dest.
using RenderProc = std::function<void(BYTE* dest, DWORD frames)>;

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
// renders whole frames of outFrameBytes, then widens 24-bit samples to 32 bits in place. Apart
// from the callback so that it can be measured without a sound card.
void RenderSdlPeriod(const RenderProc& render, bool widen24, DWORD outFrameBytes, BYTE* stream,
                     std::size_t len);
}  // namespace detail

}  // namespace dsound
