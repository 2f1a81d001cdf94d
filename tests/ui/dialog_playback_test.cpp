// Play to the end, Pause and Play, Stop and Play again: what the device plays, and the slider.
#include "dialog_fixture.h"

namespace {

constexpr DWORD kFrames = 18'450;  // 2.3 s, not a whole number of seconds

class DialogPlayback : public DialogTest {};

TEST_F(DialogPlayback, PlaysTheWholeFileThenStopsAtTheFirstTickPastTheEnd) {
    auto file = MakeFile(kFrames);
    Open(*file);
    EXPECT_EQ(SliderMax(), static_cast<int>(kFrames));
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing());

    int lastShown = 0;
    for (DWORD t = 0; t < 10'000 && Playing(); t += kStepMs) {
        lastShown = SliderPos();
        Step();
    }
    ASSERT_FALSE(Playing());
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));
    // Every frame was heard, and the stop came within one tick of the last one.
    EXPECT_GE(consumed_, kFrames);
    EXPECT_LE(consumed_, kFrames + kRate / 2 + kRate * kStepMs / 1000);
    EXPECT_LE(lastShown, static_cast<int>(kFrames));
    EXPECT_EQ(SliderPos(), 0);
    EXPECT_EQ(dialog_->m_nSeekBase, 0);
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
}

TEST_F(DialogPlayback, SliderShowsTheFrameBeingPlayed) {
    auto file = MakeFile(kFrames);
    Open(*file);
    Click(IDC_PLAY);
    Run(1'500);  // three ticks
    // The display lags the device by at most the time since the last tick (the player counts
    // one frame ahead late in each pass).
    EXPECT_LE(SliderPos(), static_cast<int>(consumed_) + 1);
    EXPECT_GE(SliderPos() + 1, static_cast<int>(kRate * 1'500 / 1000));
}

// The frame being heard follows the device to the frame while playing, holds while paused and
// counts from a seek while stopped.
TEST_F(DialogPlayback, HeardFrameIsTheFrameTheDeviceIsAt) {
    auto file = MakeFile(kFrames);
    Open(*file);
    EXPECT_EQ(dialog_->HeardFrame(), 0u);
    Click(IDC_PLAY);
    DWORD now = 0;
    for (DWORD at : {30u, 470u, 730u, 1'010u, 1'990u}) {  // ticks at 500, 1000, 1500
        SCOPED_TRACE(at);
        Run(at - now);
        now = at;
        EXPECT_NEAR(static_cast<double>(dialog_->HeardFrame()), static_cast<double>(consumed_), 1);
    }
    Click(IDC_PAUSE);
    const std::uint64_t paused = dialog_->HeardFrame();
    EXPECT_NEAR(static_cast<double>(paused), static_cast<double>(consumed_), 1);
    Run(700);
    EXPECT_EQ(dialog_->HeardFrame(), paused);
    Click(IDC_STOP);
    EXPECT_EQ(dialog_->HeardFrame(), 0u);
    SeekTo(5'000);
    EXPECT_EQ(dialog_->HeardFrame(), 5'000u);
}

// Pausing at any moment, even between the first tick and the first refill, loses and repeats
// nothing, and a pause before the first tick (slider still at 0) does not rewind.
TEST_F(DialogPlayback, PauseThenPlayContinuesExactlyWherePlaybackWas) {
    for (DWORD pauseAt : {100u, 450u, 520u, 590u, 1'300u, 2'100u}) {
        SCOPED_TRACE(pauseAt);
        device_->ClearRecorded();
        auto file = MakeFile(kFrames);
        Open(*file);
        Click(IDC_PLAY);
        Run(pauseAt);
        Click(IDC_PAUSE);
        EXPECT_FALSE(Playing());
        Run(700);  // nothing plays meanwhile
        Click(IDC_PLAY);
        ASSERT_TRUE(RunUntilStopped(10'000));
        EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));
    }
}

TEST_F(DialogPlayback, PlayWhilePlayingChangesNothing) {
    auto file = MakeFile(kFrames);
    Open(*file);
    Click(IDC_PLAY);
    Run(200);
    const UINT timer = dialog_->m_uPositionTimer;
    const std::size_t timers = winmm::LiveTimerCount();
    Click(IDC_PLAY);  // slider still at 0: must not rewind under the running player
    EXPECT_EQ(dialog_->m_uPositionTimer, timer);
    EXPECT_EQ(winmm::LiveTimerCount(), timers);
    ASSERT_TRUE(RunUntilStopped(10'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));
}

// Stop while playing or while paused: the slider and seek base go to 0, and Play starts again
// from the first frame.
TEST_F(DialogPlayback, StopThenPlayStartsAgainFromTheFirstFrame) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        device_->ClearRecorded();
        auto file = MakeFile(kFrames);
        Open(*file);
        Click(IDC_PLAY);
        Run(paused ? 1'200 : 800);
        if (paused) Click(IDC_PAUSE);
        ASSERT_GT(SliderPos(), 0);
        Click(IDC_STOP);
        EXPECT_FALSE(Playing());
        EXPECT_EQ(SliderPos(), 0);
        EXPECT_EQ(dialog_->m_nSeekBase, 0);
        const Bytes before = Recorded();
        EXPECT_EQ(before, Slice(SamplesOf(kFrames), 0, before.size()));
        device_->ClearRecorded();

        Click(IDC_PLAY);
        ASSERT_TRUE(RunUntilStopped(10'000));
        EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));
    }
}

TEST_F(DialogPlayback, EmptyDataChunkStopsAtTheFirstTick) {
    auto file = MakeFile(0);
    Open(*file);
    EXPECT_EQ(SliderMax(), 0);
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing());
    Run(490);
    EXPECT_TRUE(Playing());
    Run(20);
    EXPECT_FALSE(Playing());
}

// Before any file: Play says there is nothing to play and starts nothing, Pause does nothing,
// and Stop puts the slider and the seek base (moved by the user) back to 0.
TEST_F(DialogPlayback, BeforeAnyFileTransportDoesNothing) {
    Click(IDC_PLAY);
    EXPECT_EQ(Lines().back(), "No wave file to play!");
    Click(IDC_PAUSE);
    EXPECT_FALSE(Playing());
    EXPECT_EQ(dialog_->m_pSound, nullptr);
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    ft::DragSlider(hwnd_, IDC_SLIDER, {30, 60});
    ASSERT_EQ(SliderPos(), 60);
    ASSERT_EQ(dialog_->m_nSeekBase, 60);
    Click(IDC_STOP);
    EXPECT_EQ(SliderPos(), 0);
    EXPECT_EQ(dialog_->m_nSeekBase, 0);
    EXPECT_TRUE(MessageBoxes().empty()) << "nothing failed";
}

}  // namespace
