// A device on the current back-end, its output in one format and a secondary buffer, driven the
// way the player drives them: for the tests of real outputs (the server, SDL's drivers).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/dsound/dsound.h"

namespace testsupport {

struct OutputRig {
    IDirectSound* ds = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSoundBuffer* buffer = nullptr;
    WAVEFORMATEX fmt{};

    static HWND Window() { return reinterpret_cast<HWND>(std::uintptr_t{1}); }

    // The device at priority level with its output in `f`.
    HRESULT SetFormat(const WAVEFORMATEX& f) {
        fmt = f;
        HRESULT hr = DirectSoundCreate(nullptr, &ds, nullptr);
        if (FAILED(hr)) return hr;
        ds->SetCooperativeLevel(Window(), DSSCL_PRIORITY);
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        if (FAILED(hr = ds->CreateSoundBuffer(&desc, &primary, nullptr))) return hr;
        return primary->SetFormat(&fmt);
    }
    HRESULT Secondary(DWORD bytes) {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &fmt;
        return ds->CreateSoundBuffer(&desc, &buffer, nullptr);
    }
    HRESULT Open(const WAVEFORMATEX& f, DWORD bytes) {
        HRESULT hr = SetFormat(f);
        return FAILED(hr) ? hr : Secondary(bytes);
    }
    void Write(DWORD offset, const std::vector<BYTE>& bytes) {
        void *p1, *p2;
        DWORD n1, n2;
        ASSERT_EQ(buffer->Lock(offset, static_cast<DWORD>(bytes.size()), &p1, &n1, &p2, &n2, 0),
                  DS_OK);
        std::memcpy(p1, bytes.data(), n1);
        if (p2) std::memcpy(p2, bytes.data() + n1, n2);
        ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
    }
    DWORD Cursor() {
        DWORD at = 0;
        buffer->GetCurrentPosition(&at, nullptr);
        return at;
    }
    // Waits (watchdog: ten seconds) until the play cursor has reached `bytes`.
    bool WaitCursor(DWORD bytes) {
        for (int i = 0; i < 2000; ++i) {
            if (Cursor() >= bytes) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The cursor once a halted output has said exactly where it stopped (it answers later than
    // the halt returns): the first value that holds across 50 ms (watchdog: ten seconds).
    DWORD SettledCursor() {
        DWORD at = Cursor();
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const DWORD now = Cursor();
            if (now == at) break;
            at = now;
        }
        return at;
    }
    // Asks for the cursor (watchdog: ten seconds) until the buffer says its output is gone.
    HRESULT WaitForLoss() {
        HRESULT hr = DS_OK;
        DWORD at = 0;
        for (int i = 0; i < 1000 && hr == DS_OK; ++i) {
            hr = buffer->GetCurrentPosition(&at, nullptr);
            if (hr == DS_OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return hr;
    }
    void Release() {
        if (buffer) buffer->Release();
        if (primary) primary->Release();
        if (ds) ds->Release();
        buffer = primary = nullptr;
        ds = nullptr;
    }
    ~OutputRig() { Release(); }
};

}  // namespace testsupport
