#include "tests/audio/player_fixture.h"
#include "tests/audio/setup_steps.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace {
// An array of this many bytes asked for without throwing is refused (0: none is).
std::atomic<std::size_t> refuseArrayOf{0};
}  // namespace

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    if (bytes == refuseArrayOf.load()) return nullptr;
    try {
        return ::operator new[](bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

using PlayerSetup = PlayerTest;
using dsound::Step;

const std::string kMark = "MyDirectSound SetFormat Failed!";

TEST_F(PlayerSetup, BufferGeometry) {
    struct Case {
        WAVEFORMATEX f;
        DWORD size, offset0, offset1;
    } cases[] = {
        {PcmFormat(2, 100, 16), 800, 199, 599},
        {PcmFormat(1, 101, 8), 202, 49, 150},  // the halvings drop the remainder
        {PcmFormat(1, 1, 16), 4, 0, 2},        // 1 Hz: the smallest that plays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Start(c.f, 3);
        dsound::BufferState s = dsound::Inspect(Peer().buffer());
        EXPECT_FALSE(s.primary);
        EXPECT_EQ(s.flags, 0x8100u);
        EXPECT_EQ(s.size, c.size);
        ASSERT_EQ(s.notifications.size(), 2u);
        EXPECT_EQ(s.notifications[0].dwOffset, c.offset0);
        EXPECT_EQ(s.notifications[1].dwOffset, c.offset1);
        EXPECT_NE(s.notifications[0].hEventNotify, s.notifications[1].hEventNotify);
        EXPECT_EQ(device->Format().nBlockAlign, c.f.nBlockAlign) << "output in the stream's format";
        // The prefill asks for R frames: R x B = A bytes fill the staging block exactly.
        player->Play();
        ASSERT_EQ(source.asked, std::vector<DWORD>{c.f.nSamplesPerSec});
        player->Stop();
        player.reset();
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(PlayerSetup, EachFailedStepIsReportedAndBlocksPlay) {
    for (const SetupStep& c : kSetupSteps) {
        SCOPED_TRACE(c.text);
        ClearLines();
        source.Reset();
        player = std::make_unique<MyDirectSound>();
        player->SetCallback(&Source::Supply, &source);
        dsound::FailNext(c.step);
        player->SetFormat(SmallFormat());
        ExpectReported(c.text);  // the step's text, not the mark
        EXPECT_EQ(kernel::ToUtf8(Peer().error()), kMark);
        EXPECT_EQ(Peer().format().nAvgBytesPerSec, 400u);
        EXPECT_EQ(Peer().device() != nullptr, c.step != Step::Create);

        player->Play();
        EXPECT_EQ(source.calls(), 0u);
        EXPECT_FALSE(device->Running());
        if (c.step == Step::Create) {
            // No device at all: Play says so, and that text replaces the mark.
            EXPECT_EQ(Lines().back(), "DirectSound was not created!");
        } else {
            EXPECT_EQ(Lines().back(), kMark);
            // A later good set-up leaves the mark in place.
            player->SetFormat(SmallFormat());
            EXPECT_EQ(kernel::ToUtf8(Peer().error()), kMark);
            player->Play();
            EXPECT_EQ(Lines().back(), kMark);
            EXPECT_EQ(source.calls(), 0u);
            EXPECT_EQ(winmm::LiveTimerCount(), 0u);
        }
        player.reset();
    }
}

// The one-second staging block is the set-up's last allocation; without it nothing can play,
// and the failure says why, as every other step's does.
TEST_F(PlayerSetup, AStagingBlockThatCannotBeHadIsSaid) {
    const WAVEFORMATEX f = PcmFormat(1, 12345, 8);  // a size nothing else asks for
    player = std::make_unique<MyDirectSound>();
    player->SetCallback(&Source::Supply, &source);
    refuseArrayOf = f.nAvgBytesPerSec;
    player->SetFormat(f);
    refuseArrayOf = 0;
    ExpectReported(kMark);
    EXPECT_EQ(kernel::ToUtf8(player->GetLastFailure()),
              kMark + "\nout of memory for a second of sound (12345 bytes)");
    EXPECT_FALSE(player->IsSetUp());
    player->Play();
    EXPECT_EQ(source.calls(), 0u);
    EXPECT_FALSE(device->Running());
}

TEST_F(PlayerSetup, FailureAfterTheSecondaryKeepsTheOldStagingBlockButCannotPlay) {
    Start(SmallFormat(), 3);
    BYTE* staging = Peer().staging();
    dsound::FailNext(Step::SetNotificationPositions);
    player->SetFormat(PcmFormat(2, 200, 16));
    EXPECT_EQ(Peer().staging(), staging);
    EXPECT_NE(Peer().buffer(), nullptr);
    // Once another text replaces the mark, Play passes its checks, but the staging block is
    // 400 bytes and the format wants 800: it must not fill.
    player->SetCallback(nullptr, nullptr);
    player->Play();
    EXPECT_EQ(Lines().back(), "Callback Function is NULL!");
    player->SetCallback(&Source::Supply, &source);
    player->Play();
    EXPECT_EQ(source.calls(), 0u);
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
}

TEST_F(PlayerSetup, FormatsTheCopiesCannotTakeAreRefusedAtThePrimaryFormat) {
    WAVEFORMATEX noBlock = SmallFormat();
    noBlock.nBlockAlign = 0;
    WAVEFORMATEX shortAvg = SmallFormat();
    shortAvg.nAvgBytesPerSec = 100;  // below R x B: a full delivery would overrun
    WAVEFORMATEX extensible = SmallFormat();
    extensible.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    extensible.cbSize = 22;
    WAVEFORMATEX adpcm = SmallFormat();
    adpcm.wFormatTag = 2;
    struct Case {
        WAVEFORMATEX f;
        const char* why;  // the player's own reason; null: the output's, if it gives one
    } cases[] = {
        {noBlock, "the format's block size is 0"},
        {shortAvg, "the format's byte rate is below its sample rate times its block size"},
        {extensible, nullptr},
        {adpcm, nullptr},
        // 1 Hz mono 8-bit: A = 1, so notification 0 at A/2 - 1 would wrap and the buffer of
        // 2 bytes would be below DSBSIZE_MIN; the format is refused for what it is.
        {PcmFormat(1, 1, 8),
         "a second of this format is 1 byte; the player's buffer needs at least 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f.nAvgBytesPerSec);
        ClearLines();
        player = std::make_unique<MyDirectSound>();
        player->SetCallback(&Source::Supply, &source);
        player->SetFormat(c.f);
        ExpectReported("Set Primary Format Failed!");
        if (c.why != nullptr) {
            EXPECT_EQ(kernel::ToUtf8(player->GetLastFailure()),
                      std::string("Set Primary Format Failed!\n") + c.why);
        }
        EXPECT_EQ(Peer().buffer(), nullptr);
        EXPECT_EQ(player->GetSamplesPlayed(), 0u);
        player->Play();
        EXPECT_EQ(source.calls(), 0u);
    }
}

TEST_F(PlayerSetup, RepeatedSetFormatKeepsOneDevice) {
    Start(SmallFormat(), 3);
    for (int i = 0; i < 100; ++i) {
        player->Stop();
        player->SetFormat(PcmFormat(2, i % 2 == 0 ? 200 : 100, 16));
        ASSERT_EQ(dsound::Live().devices, 1u);
        ASSERT_EQ(dsound::Live().buffers, 1u);
        ASSERT_EQ(dsound::Live().outputs, 1u);
    }
    EXPECT_EQ(dsound::Live().notifies, 0u);
    EXPECT_EQ(dsound::Inspect(Peer().buffer()).size, 800u);
    // Without the client's Stop first: the running refill timer goes with the old buffer.
    player->Play();
    Run(700);
    player->SetFormat(SmallFormat());
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    EXPECT_EQ(dsound::Live().buffers, 1u);
    EXPECT_TRUE(Lines().empty());
}

// Without a buffer only Play speaks: Pause, Stop and the played count do nothing and say nothing.
// Each player's notifications are its own: a second player alive at the same time (in this
// process or, on Windows, in another one) never takes them.
TEST_F(PlayerSetup, TwoPlayersDoNotShareNotificationEvents) {
    Start(SmallFormat(), 1.0);
    MyDirectSound other;
    MyDirectSoundTestPeer otherPeer(other);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        HANDLE mine = Peer().notifyEvent(i);
        HANDLE theirs = otherPeer.notifyEvent(i);
        ASSERT_NE(mine, nullptr);
        ASSERT_NE(theirs, nullptr);
        ASSERT_TRUE(SetEvent(mine));
        EXPECT_EQ(WaitForSingleObject(theirs, 0), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
    }
}

TEST_F(PlayerSetup, PlayNeedsADeviceAndASupplier) {
    player = std::make_unique<MyDirectSound>();
    player->Play();
    player->Pause();
    player->Stop();
    EXPECT_EQ(player->GetSamplesPlayed(), 0u);
    player->SetFormat(SmallFormat());
    player->Play();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"DirectSound was not created!",
                                                 "Callback Function is NULL!"}));
    EXPECT_EQ(kernel::ToUtf8(Peer().error()), "Callback Function is NULL!");
    EXPECT_FALSE(device->Running());
}

TEST_F(PlayerSetup, DestroyingAPlayingPlayerLeavesNothingBehind) {
    Start(SmallFormat(), 10);
    player->Play();
    Run(700);
    EXPECT_EQ(winmm::LiveTimerCount(), 1u);
    player.reset();
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    EXPECT_EQ(dsound::Live().devices, 0u);
}

}  // namespace
