// Where tests reach into the sound stand-in: a failure plan consulted before each step whose
// failure the program handles, a hook told of every object made and released, and a view of a
// buffer's state. The product installs none of them; the testing library does.
#pragma once

#include <cstddef>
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
inline constexpr std::size_t kStepCount = static_cast<std::size_t>(Step::Lock) + 1;

class FailurePlan {
  public:
    virtual bool Fails(Step step) = 0;

  protected:
    ~FailurePlan() = default;
};
// The plan lives as long as the process (null: nothing fails).
void SetFailurePlan(FailurePlan* plan);

enum class Kind { Device, Buffer, Notify, Output };
using ObjectHook = void (*)(Kind kind, int delta);
void SetObjectHook(ObjectHook hook);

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
// false when the buffer is not one of this stand-in's.
bool Describe(IDirectSoundBuffer* buffer, BufferState& state);

// Whether the stand-in accepts the format for a buffer (the first 18 bytes only are read).
bool IsPlayableFormat(const WAVEFORMATEX& format);

}  // namespace dsound
