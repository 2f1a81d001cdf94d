// Test controls of the sound stand-in: the virtual device, injected failures, live objects and a
// look inside buffers.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/dsound/dsound.h"

namespace dsound {

// Steps that can be made to fail. Each failing call returns a negative HRESULT and changes nothing.
enum class Step {
    Create,                    // DirectSoundCreate
    CooperativeLevel,          // IDirectSound::SetCooperativeLevel
    CreatePrimary,             // IDirectSound::CreateSoundBuffer with DSBCAPS_PRIMARYBUFFER
    PrimarySetFormat,          // IDirectSoundBuffer::SetFormat
    CreateSecondary,           // IDirectSound::CreateSoundBuffer for a secondary buffer
    QueryNotify,               // QueryInterface for IID_IDirectSoundNotify
    SetNotificationPositions,  // IDirectSoundNotify::SetNotificationPositions
    Lock,                      // IDirectSoundBuffer::Lock
};
// The next `count` calls of the step fail (added to any still pending).
void FailNext(Step step, unsigned count = 1);
void ClearFailures();

struct LiveObjects {
    std::size_t devices = 0;   // IDirectSound
    std::size_t buffers = 0;   // primary and secondary buffers
    std::size_t notifies = 0;  // IDirectSoundNotify
    std::size_t outputs = 0;   // open device streams (SDL devices or virtual outputs)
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
// Later DirectSoundCreate calls use SDL's default output (the default back-end).
void UseSdlDevice();

struct BufferState {
    bool primary = false;
    DWORD flags = 0;
    WAVEFORMATEX format{};
    DWORD size = 0;
    std::vector<DSBPOSITIONNOTIFY> notifications;
    bool playing = false;
    bool looping = false;
    DWORD cursor = 0;
    std::vector<BYTE> bytes;
};
// A snapshot of a buffer made by this stand-in.
BufferState Inspect(IDirectSoundBuffer* buffer);

// Whether the stand-in accepts the format for a buffer (the first 18 bytes only are read).
bool IsPlayableFormat(const WAVEFORMATEX& format);

}  // namespace dsound
