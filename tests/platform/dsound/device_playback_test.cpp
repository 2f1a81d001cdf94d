/*
 * Plays a short ramp on the virtual device and checks the recorded bytes, the play cursor, the
 * notification events and who may hold the stream. Tests move playback forward by calling Consume
 * with a number of frames, so each expected cursor and event follows from arithmetic on 4-byte
 * frames. Notification positions have to be set while the buffer is stopped, and a second buffer
 * can start only after the first has stopped.
 */
#include <numeric>

#include "platform/kernel/events.h"
#include "tests/platform/dsound/dsound_fixture.h"

namespace {

class DevicePlayback : public VirtualDeviceTest {
  protected:
    // 20 bytes of 16-bit stereo: 5 frames, bytes 0..19.
    void SetUp() override {
        VirtualDeviceTest::SetUp();
        MakeBuffer(PcmFormat(2, 100, 16), 20);
        std::vector<BYTE> ramp(20);
        std::iota(ramp.begin(), ramp.end(), BYTE{0});
        Write(0, ramp);
        // Auto-reset and initially unset: a successful wait clears the event, so one signal is
        // seen once.
        for (HANDLE& e : events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override {
        for (HANDLE e : events) CloseHandle(e);
        VirtualDeviceTest::TearDown();
    }
    // Pairs the offsets with the events in order. There are two events, so at most two offsets may
    // be passed.
    void Notify(std::initializer_list<DWORD> offsets) {
        IDirectSoundNotify* n = nullptr;
        ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&n)),
                  DS_OK);
        std::vector<DSBPOSITIONNOTIFY> p;
        // The size is read before the push, so the first offset gets events[0] and the second
        // events[1].
        for (DWORD o : offsets) p.push_back({o, events[p.size()]});
        ASSERT_EQ(n->SetNotificationPositions(static_cast<DWORD>(p.size()), p.data()), DS_OK);
        // The positions belong to the buffer and have to outlast this interface, as the event test
        // plays after this release.
        n->Release();
    }
    // Polls without blocking, and a true result also resets the event: asking twice after one
    // signal gives true, then false.
    bool Signalled(int i) { return WaitForSingleObject(events[i], 0) == WAIT_OBJECT_0; }
    DWORD Cursor() {
        DWORD play = 99;
        buffer->GetCurrentPosition(&play, nullptr);
        return play;
    }

    HANDLE events[2]{};
};

TEST_F(DevicePlayback, PausedUntilPlayedAndRecordsTheBufferLooping) {
    EXPECT_FALSE(device->Running());
    EXPECT_EQ(device->Consume(3), 0u);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(device->Running());
    EXPECT_EQ(device->Consume(3), 3u);
    EXPECT_EQ(Cursor(), 12u);
    EXPECT_EQ(device->Consume(4), 4u);
    EXPECT_EQ(Cursor(), 8u) << "7 frames played, modulo 5";
    std::vector<BYTE> expected;
    // Seven frames are 28 bytes: one full ramp of 0 to 19, then 0 to 7, which also puts the cursor
    // at 8.
    for (int i = 0; i < 28; ++i) expected.push_back(static_cast<BYTE>(i % 20));
    EXPECT_EQ(device->Recorded(), expected);

    ASSERT_EQ(buffer->Stop(), DS_OK);
    EXPECT_FALSE(device->Running());
    EXPECT_EQ(Cursor(), 8u) << "Stop keeps the position";
    ASSERT_EQ(buffer->SetCurrentPosition(4), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Drops the 28 bytes from the first part, so only the frame played from offset 4 is compared.
    device->ClearRecorded();
    device->Consume(1);
    EXPECT_EQ(device->Recorded(), (std::vector<BYTE>{4, 5, 6, 7}));
}

TEST_F(DevicePlayback, OnceWithoutLoopingThenSilence) {
    ASSERT_EQ(buffer->SetCurrentPosition(12), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    device->Consume(3);
    // From byte 12 two frames remain, so the third frame consumed is filled with zeros, the 16-bit
    // silence. The buffer then counts as stopped and its cursor returns to 0.
    std::vector<BYTE> expected = {12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0, 0};
    EXPECT_EQ(device->Recorded(), expected);
    EXPECT_FALSE(dsound::Inspect(buffer).playing);
    EXPECT_EQ(Cursor(), 0u);
}

TEST_F(DevicePlayback, EventsSetEachTimeTheCursorPassesTheirOffset) {
    Notify({5, 17});
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    device->Consume(1);  // bytes 0..3
    EXPECT_FALSE(Signalled(0));
    device->Consume(1);  // 4..7 holds offset 5
    EXPECT_TRUE(Signalled(0));
    EXPECT_FALSE(Signalled(1));
    device->Consume(3);  // 8..19 holds 17
    // Still false because the wait that saw offset 5 reset the event, and bytes 8 to 19 do not
    // pass it again.
    EXPECT_FALSE(Signalled(0));
    EXPECT_TRUE(Signalled(1));
    for (int pass = 0; pass < 3; ++pass) {
        device->Consume(5);  // one whole pass
        EXPECT_TRUE(Signalled(0)) << pass;
        EXPECT_TRUE(Signalled(1)) << pass;
    }
    // Both passed within one period: both stay set until waited for, lowest first.
    device->Consume(5);
    // A wait for any of several events resets just the one it reports, here the lowest index, so
    // the second wait finds the other and the third finds none.
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(DevicePlayback, NotificationsRefusedOutsideTheBufferOrWhilePlaying) {
    IDirectSoundNotify* n = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&n)), DS_OK);
    // Offsets run from 0 to 19 in this 20-byte buffer, so 20 is the first one refused.
    DSBPOSITIONNOTIFY outside{20, events[0]};
    EXPECT_LT(n->SetNotificationPositions(1, &outside), 0);
    DSBPOSITIONNOTIFY noEvent{3, nullptr};
    EXPECT_LT(n->SetNotificationPositions(1, &noEvent), 0);
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    DSBPOSITIONNOTIFY fine{3, events[0]};
    EXPECT_LT(n->SetNotificationPositions(1, &fine), 0);
    buffer->Stop();
    // The same record that was refused during playback is accepted once stopped, so the playing
    // state alone caused the refusal.
    EXPECT_EQ(n->SetNotificationPositions(1, &fine), DS_OK);
    n->Release();
}

TEST_F(DevicePlayback, OneStreamAtATimePerDevice) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    // Two frames in the format the device already has, so creation succeeds and only Play can be
    // refused.
    desc.dwBufferBytes = 8;
    desc.lpwfxFormat = &fmt;
    IDirectSoundBuffer* other = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &other, nullptr), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(other->Play(0, 0, DSBPLAY_LOOPING), DSERR_ALLOCATED);
    buffer->Stop();
    EXPECT_EQ(other->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    other->Release();  // a released buffer stops: the device pauses
    EXPECT_FALSE(device->Running());
}

}  // namespace
