// A device on the virtual back-end with one looping-capable secondary buffer, and the checks
// that every object made is gone afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/testing/dsound_testing.h"
#include "tests/support/samples.h"

using testsupport::PcmFormat;

// Every device, buffer, notify and output released.
inline void ExpectNoSoundObjectsLeft() {
    const dsound::LiveObjects live = dsound::Live();
    EXPECT_EQ(live.devices, 0u);
    EXPECT_EQ(live.buffers, 0u);
    EXPECT_EQ(live.notifies, 0u);
    EXPECT_EQ(live.outputs, 0u);
}

inline HWND SomeWindow() { return reinterpret_cast<HWND>(std::uintptr_t{0x1234}); }

class VirtualDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dsound::ClearFailures();
        device = dsound::UseVirtualDevice();
    }
    void TearDown() override {
        if (buffer) buffer->Release();
        if (ds) ds->Release();
        dsound::ClearFailures();
        ExpectNoSoundObjectsLeft();
        dsound::UseSdlDevice();
    }

    // Device at priority level, output in `format`, a secondary buffer of `bytes` bytes.
    void MakeBuffer(const WAVEFORMATEX& format, DWORD bytes,
                    DWORD flags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS) {
        ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
        ASSERT_EQ(ds->SetCooperativeLevel(SomeWindow(), DSSCL_PRIORITY), DS_OK);
        fmt = format;
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = flags;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &fmt;
        ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    }

    // Writes `bytes` at `offset` through Lock/Unlock.
    void Write(DWORD offset, const std::vector<BYTE>& bytes) {
        void* p1;
        void* p2;
        DWORD n1, n2;
        ASSERT_EQ(buffer->Lock(offset, static_cast<DWORD>(bytes.size()), &p1, &n1, &p2, &n2, 0),
                  DS_OK);
        std::memcpy(p1, bytes.data(), n1);
        if (p2) std::memcpy(p2, bytes.data() + n1, n2);
        ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
    }

    std::shared_ptr<dsound::VirtualDevice> device;
    IDirectSound* ds = nullptr;
    IDirectSoundBuffer* buffer = nullptr;
    WAVEFORMATEX fmt{};
};
