// Test controls of the sound stand-in: the virtual device, injected failures, live objects and a
// look inside buffers. Built into platform_dsound_testing, which only tests link.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/seams.h"

namespace dsound {

// The next `count` calls of the step fail (added to any still pending).
void FailNext(Step step, unsigned count = 1);
void ClearFailures();

struct LiveObjects {
    std::size_t devices = 0;   // IDirectSound
    std::size_t buffers = 0;   // primary and secondary buffers
    std::size_t notifies = 0;  // IDirectSoundNotify
    std::size_t outputs = 0;   // open device streams
};
LiveObjects Live();

// A device for tests: it plays only when Consume is called, on the caller's thread, and records
// every byte it plays, exactly as the buffers hold them.
class VirtualDevice {
  public:
    // Plays `frames` frames from every running output. Returns the frames played: 0 when no
    // output runs (nothing plays, so the device is paused).
    DWORD Consume(DWORD frames);
    std::vector<BYTE> Recorded() const;
    void ClearRecorded();
    std::size_t OpenOutputs() const;
    bool Running() const;
    // The format of the output opened last (zeros before any).
    WAVEFORMATEX Format() const;
    // false: the machine has no output device, so DirectSoundCreate fails.
    void SetPresent(bool present);

    struct State;
    explicit VirtualDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}

  private:
    std::shared_ptr<State> state_;
};

// Later DirectSoundCreate calls use a new virtual device (objects made before keep theirs).
std::shared_ptr<VirtualDevice> UseVirtualDevice();
// Later DirectSoundCreate calls use the default choice of back-end (SDL when SDL_AUDIODRIVER is
// set, as the real-time tests do).
void UseSdlDevice();

// A snapshot of a buffer made by this stand-in.
BufferState Inspect(IDirectSoundBuffer* buffer);

}  // namespace dsound
