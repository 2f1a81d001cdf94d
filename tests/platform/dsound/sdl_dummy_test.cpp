// Real time through SDL's dummy driver, which plays (and discards) at the stream's rate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/dsound/dsound.h"
#include "platform/dsound/testing/dsound_testing.h"
#include "platform/kernel/events.h"

namespace {

// Plays a looping buffer at each of four sample widths and checks that its position event fires on
// successive passes, that Stop freezes the play position, and that releasing everything closes the
// output and the device. Each width builds its own device, primary buffer and secondary buffer, so
// the live counts must be back at zero before the next one starts.
TEST(SdlDummyDevice, PlaysInRealTimeAndSetsNotifications) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The driver variable is set first, so that it is in place when SDL opens its audio.
    dsound::UseSdlDevice();
    for (WORD bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        IDirectSound* ds = nullptr;
        ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
        ASSERT_EQ(
            ds->SetCooperativeLevel(reinterpret_cast<HWND>(std::uintptr_t{1}), DSSCL_PRIORITY),
            DS_OK);
        // At 24 bits a frame is 2 * 24 / 8 = 6 bytes, which gives 48000 bytes a second, a
        // 9600-byte buffer and a notification at byte 4800.
        WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 8000, 0, static_cast<WORD>(2 * bits / 8), bits, 0};
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        IDirectSoundBuffer* primary = nullptr;
        ASSERT_EQ(ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
        ASSERT_EQ(primary->SetFormat(&f), DS_OK);
        EXPECT_EQ(dsound::Live().outputs, 1u);
        desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS;
        desc.dwBufferBytes = f.nAvgBytesPerSec / 5;  // 200 ms
        desc.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        IDirectSoundNotify* n = nullptr;
        ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&n)), DS_OK);
        // The event resets itself when a wait succeeds, so the second wait below needs a new
        // signal from the next pass.
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        DSBPOSITIONNOTIFY pos{desc.dwBufferBytes / 2, e};
        ASSERT_EQ(n->SetNotificationPositions(1, &pos), DS_OK);

        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        // Two passes of the loop; generous watchdog.
        EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
        b->Stop();
        DWORD at1 = 0, at2 = 0;
        b->GetCurrentPosition(&at1, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        b->GetCurrentPosition(&at2, nullptr);
        EXPECT_EQ(at1, at2) << "stopped buffers do not move";

        n->Release();
        b->Release();
        primary->Release();
        ds->Release();
        // The event is closed only after the buffer that was told to signal it has been released.
        CloseHandle(e);
        EXPECT_EQ(dsound::Live().outputs, 0u);
        EXPECT_EQ(dsound::Live().devices, 0u);
    }
}

}  // namespace
