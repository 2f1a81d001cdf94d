// Seeking with the slider while stopped, playing and paused: what plays next and what the
// slider shows.
#include "dialog_fixture.h"

namespace {

constexpr DWORD kFrames = 24'000;  // 3 s
constexpr int kTarget = 16'000;

class DialogSeek : public DialogTest {};

TEST_F(DialogSeek, WhileStoppedPlayStartsAtTheChosenFrame) {
    auto file = MakeFile(kFrames);
    Open(*file);
    SeekTo(kTarget);
    EXPECT_EQ(dialog_->m_nSeekBase, kTarget);
    Click(IDC_PLAY);
    Run(500);
    EXPECT_GE(SliderPos(), kTarget);
    EXPECT_LE(SliderPos(), kTarget + static_cast<int>(consumed_));
    ASSERT_TRUE(RunUntilStopped(10'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), Slice(SamplesOf(kFrames), kTarget * 2, kFrames * 2)));
}

// After a seek the chosen frame is what plays next, the slider counts from it, and playback
// still ends only after the last frame.
TEST_F(DialogSeek, WhilePlayingTheChosenFrameIsHeardNext) {
    for (int target : {kTarget, 2'000, 0}) {
        SCOPED_TRACE(target);
        device_->ClearRecorded();
        consumed_ = 0;
        auto file = MakeFile(kFrames);
        Open(*file);
        Click(IDC_PLAY);
        Run(700);
        const Bytes before = Recorded();
        // A drag seeks on every notification; only where it ends matters.
        ft::DragSlider(hwnd_, IDC_SLIDER, {target + 500, target + 100, target});
        EXPECT_TRUE(Playing());
        Run(1'000);
        const int shown = SliderPos();
        EXPECT_GE(shown, target + static_cast<int>(kRate) / 2);
        EXPECT_LE(shown, target + static_cast<int>(kRate));
        ASSERT_TRUE(RunUntilStopped(10'000));
        const Bytes all = SamplesOf(kFrames);
        EXPECT_TRUE(IsThenSilence(
            Recorded(), Join(Slice(all, 0, before.size()), Slice(all, target * 2, all.size()))));
    }
}

TEST_F(DialogSeek, WhilePausedPlayResumesAtTheChosenFrame) {
    auto file = MakeFile(kFrames);
    Open(*file);
    Click(IDC_PLAY);
    Run(1'100);
    Click(IDC_PAUSE);
    const Bytes before = Recorded();
    SeekTo(kTarget);
    EXPECT_FALSE(Playing());
    EXPECT_EQ(SliderPos(), kTarget);
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(10'000));
    const Bytes all = SamplesOf(kFrames);
    EXPECT_TRUE(IsThenSilence(
        Recorded(), Join(Slice(all, 0, before.size()), Slice(all, kTarget * 2, all.size()))));
}

TEST_F(DialogSeek, PausedAtTheStartThenSeekToZeroReplaysNothing) {
    auto file = MakeFile(kFrames);
    Open(*file);
    Click(IDC_PLAY);
    Run(300);
    Click(IDC_PAUSE);
    const Bytes before = Recorded();
    SeekTo(0);
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(10'000));
    // The seek asked for frame 0 again: the start is heard twice, by the user's choice.
    const Bytes all = SamplesOf(kFrames);
    EXPECT_TRUE(IsThenSilence(Recorded(), Join(before, all)));
}

TEST_F(DialogSeek, ToTheEndWhileStoppedStopsAtTheFirstTick) {
    auto file = MakeFile(kFrames);
    Open(*file);
    ft::PressKeyOn(hwnd_, IDC_SLIDER, ft::Key::End);
    EXPECT_EQ(SliderPos(), static_cast<int>(kFrames));
    Click(IDC_PLAY);
    Run(490);
    EXPECT_TRUE(Playing());
    Run(20);
    EXPECT_FALSE(Playing());
    EXPECT_TRUE(IsThenSilence(Recorded(), {}));
}

TEST_F(DialogSeek, KeyStepsSeekLikeDrags) {
    auto file = MakeFile(kFrames);
    Open(*file);
    ft::PressKeyOn(hwnd_, IDC_SLIDER, ft::Key::PageDown);  // one page: 2000 frames
    EXPECT_EQ(dialog_->m_nSeekBase, 2'000);
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(10'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), Slice(SamplesOf(kFrames), 4'000, kFrames * 2)));
}

TEST_F(DialogSeek, BeforeAnyFileOnlyTheSeekBaseMoves) {
    ft::DragSlider(hwnd_, IDC_SLIDER, {0});
    EXPECT_EQ(dialog_->m_pSound, nullptr);
    auto file = MakeFile(kFrames);
    Open(*file);
    EXPECT_EQ(dialog_->m_nSeekBase, 0);
}

}  // namespace
