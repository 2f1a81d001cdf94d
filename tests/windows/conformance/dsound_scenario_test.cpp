// One scenario of the sound device, built against our stand-in on Linux and against the real
// DirectSound under Wine: the player's two-second looping buffer with its two notifications, the
// refills of each half, Play, Stop, SetCurrentPosition and GetCurrentPosition. What the player
// relies on is asserted; the rest is traced ("trace:" lines) so that the two runs can be compared.
#include <windows.h>
// After windows.h, which they build on.
#include <mmsystem.h>

#include <dsound.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/windows/conformance/host.h"

namespace {

constexpr DWORD kRate = 44100;
constexpr WORD kChannels = 2;
constexpr WORD kBits = 16;
constexpr DWORD kSecond = kRate * kChannels * kBits / 8;  // A: a half of the buffer
constexpr DWORD kBuffer = 2 * kSecond;
// The player's positions: the middle of each half, on the byte before it.
constexpr DWORD kNotify[2] = {kSecond / 2 - 1, 3 * kSecond / 2 - 1};
// Longer than any wait for the next notification (one second apart) on a loaded machine.
constexpr DWORD kEventWaitMs = 5000;

WAVEFORMATEX Format() {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = kChannels;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = kBits;
    f.nBlockAlign = kChannels * kBits / 8;
    f.nAvgBytesPerSec = kSecond;
    return f;
}

// Bytes from one second-wide tone per pass: a refill is told apart from the last one.
void Fill(void* region, DWORD bytes, unsigned pass) {
    auto* s = static_cast<std::int16_t*>(region);
    for (DWORD i = 0; i < bytes / 2; ++i)
        s[i] = static_cast<std::int16_t>(((i / 2) % (40 + pass)) * 200 - 4000);
}

// How far the cursor is past `offset`, going forwards round the buffer.
DWORD Past(DWORD cursor, DWORD offset) { return (cursor + kBuffer - offset) % kBuffer; }

class DirectSoundScenario : public testing::Test {
  protected:
    void SetUp() override {
        if (server_.Skipped()) GTEST_SKIP() << "no private sound server (pulseaudio, parec)";
        ASSERT_EQ(DirectSoundCreate(nullptr, &ds_, nullptr), DS_OK);
        ASSERT_EQ(ds_->SetCooperativeLevel(conformance::AnyWindow(), DSSCL_PRIORITY), DS_OK);

        WAVEFORMATEX f = Format();
        DSBUFFERDESC primary{};
        primary.dwSize = sizeof primary;
        primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
        IDirectSoundBuffer* p = nullptr;
        ASSERT_EQ(ds_->CreateSoundBuffer(&primary, &p, nullptr), DS_OK);
        EXPECT_EQ(p->SetFormat(&f), DS_OK);
        p->Release();

        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS;
        desc.dwBufferBytes = kBuffer;
        desc.lpwfxFormat = &f;
        ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &buffer_, nullptr), DS_OK);

        IDirectSoundNotify* notify = nullptr;
        ASSERT_EQ(
            buffer_->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)),
            DS_OK);
        DSBPOSITIONNOTIFY positions[2];
        for (int i = 0; i < 2; ++i) {
            events_[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            ASSERT_NE(events_[i], nullptr);
            positions[i].dwOffset = kNotify[i];
            positions[i].hEventNotify = events_[i];
        }
        EXPECT_EQ(notify->SetNotificationPositions(2, positions), DS_OK);
        notify_ = notify;

        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(buffer_->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
        EXPECT_EQ(n1, kBuffer);
        EXPECT_EQ(p2, nullptr);
        Fill(p1, n1, 0);
        EXPECT_EQ(buffer_->Unlock(p1, n1, p2, n2), DS_OK);
    }

    void TearDown() override {
        if (buffer_ != nullptr) {
            buffer_->Stop();
            if (notify_ != nullptr) notify_->Release();
            buffer_->Release();
        }
        if (ds_ != nullptr) ds_->Release();
        for (HANDLE h : events_)
            if (h != nullptr) CloseHandle(h);
    }

    // The next notification (0 or 1), with the cursors read as it is seen; -1 when none came.
    int NextEvent(DWORD timeoutMs, DWORD* play, DWORD* write) {
        DWORD w = WaitForMultipleObjects(2, events_, FALSE, timeoutMs);
        if (w != WAIT_OBJECT_0 && w != WAIT_OBJECT_0 + 1) return -1;
        EXPECT_EQ(buffer_->GetCurrentPosition(play, write), DS_OK);
        return static_cast<int>(w - WAIT_OBJECT_0);
    }

    // The player's refill: after notification 0 the second half, after 1 the first.
    void Refill(int event, unsigned pass) {
        const DWORD offset = event == 0 ? kSecond : 0;
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(buffer_->Lock(offset, kSecond, &p1, &n1, &p2, &n2, 0), DS_OK);
        // One region of A bytes: the player writes straight into it.
        EXPECT_EQ(n1, kSecond);
        EXPECT_EQ(p2, nullptr);
        EXPECT_EQ(n2, 0u);
        Fill(p1, n1, pass);
        EXPECT_EQ(buffer_->Unlock(p1, n1, p2, n2), DS_OK);
    }

    DWORD Cursor() {
        DWORD play = 0;
        EXPECT_EQ(buffer_->GetCurrentPosition(&play, nullptr), DS_OK);
        return play;
    }

    conformance::SoundServer server_;
    IDirectSound* ds_ = nullptr;
    IDirectSoundBuffer* buffer_ = nullptr;
    IDirectSoundNotify* notify_ = nullptr;
    HANDLE events_[2] = {nullptr, nullptr};
};

// Played from 0, the notifications come in the buffer's order, each once per pass, never before
// the play cursor has reached its position; the refill of the other half is one region.
TEST_F(DirectSoundScenario, LoopingBufferNotifiesEachHalfInTurn) {
    EXPECT_EQ(Cursor(), 0u);
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const int expected[] = {0, 1, 0};
    for (unsigned i = 0; i < 3; ++i) {
        DWORD play = 0, write = 0;
        const int event = NextEvent(kEventWaitMs, &play, &write);
        CONFORMANCE_TRACE("looping: event %d play %lu write %lu (write - play %ld bytes)", event,
                          static_cast<unsigned long>(play), static_cast<unsigned long>(write),
                          static_cast<long>(Past(write, play)));
        ASSERT_EQ(event, expected[i]) << "notification " << i;
        // Within the second after its position: not early, and the other half not yet playing.
        EXPECT_LT(Past(play, kNotify[event]), kSecond)
            << "play cursor " << play << " at notification " << event;
        EXPECT_GE(Past(write, kNotify[event]), Past(play, kNotify[event]))
            << "the write cursor is behind the play cursor";
        EXPECT_LT(Past(write, play), kSecond / 10) << "the write cursor is far ahead";
        Refill(event, i + 1);
    }
    EXPECT_EQ(buffer_->Stop(), DS_OK);
}

// Stopped, the cursor holds still and no notification comes; SetCurrentPosition moves it, and
// Play goes on from there: from the second half the next notification is 1.
TEST_F(DirectSoundScenario, StopHoldsTheCursorAndPlayGoesOnFromWhereItWasSet) {
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    DWORD play = 0, write = 0;
    ASSERT_EQ(NextEvent(kEventWaitMs, &play, &write), 0);
    const DWORD notified = play;
    ASSERT_EQ(buffer_->Stop(), DS_OK);
    // A notification now would be one the stop let through.
    EXPECT_EQ(NextEvent(300, &play, &write), -1);
    const DWORD stopped = Cursor();
    CONFORMANCE_TRACE("stop: cursor %lu after notification 0 at %lu",
                      static_cast<unsigned long>(stopped), static_cast<unsigned long>(notified));
    // At or after the notification, within its half: what the player relies on. Our stand-in
    // puts the cursor where the server says it stopped, moments after Stop (Stop does not wait
    // for the server), which may be a few milliseconds behind the running cursor read at the
    // notification; Windows' holds still.
    EXPECT_LT(Past(stopped, kNotify[0]), kSecond);
    const DWORD before = Past(notified, kNotify[0]), after = Past(stopped, kNotify[0]);
    EXPECT_LE(before > after ? before - after : 0, kSecond / 20) << "the cursor went back at Stop";
    EXPECT_EQ(NextEvent(300, &play, &write), -1);
    EXPECT_EQ(Cursor(), stopped);

    ASSERT_EQ(buffer_->SetCurrentPosition(kSecond), DS_OK);
    DWORD setPlay = 0, setWrite = 0;
    ASSERT_EQ(buffer_->GetCurrentPosition(&setPlay, &setWrite), DS_OK);
    CONFORMANCE_TRACE("set position %lu: play %lu write %lu", static_cast<unsigned long>(kSecond),
                      static_cast<unsigned long>(setPlay), static_cast<unsigned long>(setWrite));
    EXPECT_EQ(setPlay, kSecond);

    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const int event = NextEvent(kEventWaitMs, &play, &write);
    CONFORMANCE_TRACE("resumed at %lu: event %d play %lu", static_cast<unsigned long>(kSecond),
                      event, static_cast<unsigned long>(play));
    EXPECT_EQ(event, 1);
    ASSERT_EQ(buffer_->Stop(), DS_OK);

    // The player's Stop: the buffer cleared whole, back to the start.
    ASSERT_EQ(buffer_->SetCurrentPosition(0), DS_OK);
    EXPECT_EQ(Cursor(), 0u);
}

// The regions a lock gives: a range across the end in two parts. (Notifications set while the
// buffer plays are traced: Wine 8 takes them, the stand-in refuses them as Windows' documentation
// asks for a stopped buffer; the player sets them before Play.)
TEST_F(DirectSoundScenario, LockAcrossTheEnd) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(buffer_->Lock(3 * kSecond / 2, kSecond, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, kSecond / 2);
    EXPECT_EQ(n2, kSecond / 2);
    EXPECT_NE(p2, nullptr);
    EXPECT_EQ(buffer_->Unlock(p1, n1, p2, n2), DS_OK);

    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    DSBPOSITIONNOTIFY again[1] = {{kNotify[0], events_[0]}};
    const HRESULT hr = notify_->SetNotificationPositions(1, again);
    CONFORMANCE_TRACE("SetNotificationPositions while playing: 0x%08x", static_cast<unsigned>(hr));
    EXPECT_EQ(buffer_->Stop(), DS_OK);
}

}  // namespace
