// Seeking with the slider while stopped, playing and paused: what plays next, what the slider
// shows, and what a burst of steps or a long drag costs in reads of the file.
#include <chrono>
#include <cstdio>
#include <thread>

#include "dialog_fixture.h"

namespace {

constexpr DWORD kFrames = 24'000;  // 3 s
constexpr int kTarget = 16'000;

class DialogSeek : public DialogTest {
  protected:
    // Where the output jumps: the frame count heard before the jump and the file's frame heard
    // after it (kFrames when silence follows). The rest of the output must be the file from
    // there on, then silence.
    struct Jump {
        std::size_t from = 0;
        std::size_t to = 0;
    };
    static ::testing::AssertionResult FindJump(const Bytes& recorded, const Bytes& all,
                                               Jump* jump) {
        const std::size_t frames = recorded.size() / 2;
        std::size_t k = 0;
        while (k < frames && k < all.size() / 2 && recorded[2 * k] == all[2 * k] &&
               recorded[2 * k + 1] == all[2 * k + 1])
            ++k;
        if (k == frames) return ::testing::AssertionFailure() << "no jump in the output";
        // The frame heard next: the one whose next eight frames the output continues with.
        std::size_t to = kFrames;
        const std::size_t run = std::min<std::size_t>(8, frames - k);
        for (std::size_t j = 0; j + run <= all.size() / 2; ++j)
            if (std::equal(recorded.begin() + static_cast<std::ptrdiff_t>(2 * k),
                           recorded.begin() + static_cast<std::ptrdiff_t>(2 * (k + run)),
                           all.begin() + static_cast<std::ptrdiff_t>(2 * j))) {
                to = j;
                break;
            }
        *jump = {k, to};
        return IsThenSilence(Slice(recorded, 2 * k, recorded.size()),
                             Slice(all, std::min(2 * to, all.size()), all.size()));
    }

    // Every jump in the output, in order, each found as FindJump finds one in what follows the
    // last; the output ends with the file from the last jump on, then silence.
    static ::testing::AssertionResult FindJumps(const Bytes& recorded, const Bytes& all,
                                                std::vector<Jump>* jumps) {
        std::size_t at = 0;  // frames of the output before the part looked at
        Bytes base = all;    // what that part should be: the file from some frame on
        for (;;) {
            Jump j;
            const Bytes rest = Slice(recorded, 2 * at, recorded.size());
            if (FindJump(rest, base, &j)) {
                const std::size_t skipped = (all.size() - base.size()) / 2;
                jumps->push_back({at + j.from, skipped + j.to});
                return ::testing::AssertionSuccess();
            }
            if (j.to == 0 && j.from == 0) return ::testing::AssertionFailure() << "no jump";
            const std::size_t skipped = (all.size() - base.size()) / 2;
            jumps->push_back({at + j.from, skipped + j.to});
            if (j.to >= kFrames || jumps->size() > 16) return FindJump(rest, base, &j);
            at += j.from;
            base = Slice(all, 2 * (skipped + j.to), all.size());
        }
    }

    void StartPlayingAt(DWORD ms) {
        Click(IDC_PLAY);
        Run(ms);
        ASSERT_TRUE(Playing());
    }
};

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

// A drag lands exactly where the thumb is released, whatever played before; the slider counts
// from there, and playback still ends only after the last frame. A thumb that rests moves the
// sound there each time, but the ticks meanwhile leave it where the user holds it, and the
// release where it rested plays nothing again.
TEST_F(DialogSeek, WhilePlayingADragLandsWhereTheThumbIsReleased) {
    struct Case {
        int target;
        DWORD restMs;  // after each position of the drag
    };
    const Bytes all = SamplesOf(kFrames);
    for (Case c :
         {Case{kTarget, 0}, Case{2'000, 0}, Case{0, 0}, Case{2'000, 600}, Case{8'000, 600}}) {
        SCOPED_TRACE(::testing::Message() << c.target << ", rest " << c.restMs << " ms");
        device_->ClearRecorded();
        consumed_ = 0;
        auto file = MakeFile(kFrames);
        Open(*file);
        StartPlayingAt(700);
        // Rested on the way up, so each restart is heard as a jump on.
        const std::vector<int> positions =
            c.restMs != 0 ? std::vector<int>{c.target - 400, c.target - 200, c.target}
                          : std::vector<int>{c.target + 500, c.target + 100, c.target};
        std::size_t held = 0;
        ft::DragSlider(hwnd_, IDC_SLIDER, positions, [&] {
            Run(c.restMs);
            EXPECT_EQ(SliderPos(), positions[held++]) << "the thumb is the user's while held";
        });
        EXPECT_EQ(SliderPos(), c.target) << "the thumb follows at once";
        EXPECT_TRUE(Playing());
        Run(1'000);
        const int shown = SliderPos();
        EXPECT_GE(shown, c.target + static_cast<int>(kRate) / 2);
        EXPECT_LE(shown, c.target + static_cast<int>(kRate * (1'000 + c.restMs) / 1'000));
        ASSERT_TRUE(RunUntilStopped(10'000));
        std::vector<Jump> jumps;
        ASSERT_TRUE(FindJumps(Recorded(), all, &jumps));
        ASSERT_EQ(jumps.size(), c.restMs != 0 ? positions.size() : 1u) << "one restart a rest";
        EXPECT_EQ(jumps.back().to, static_cast<std::size_t>(c.target));
        EXPECT_GE(jumps.front().from, 5'600u) << "what played before the drag was heard";
    }
}

// Every step while playing or paused moves the sound by its amount from the frame being heard
// when the step takes effect (not from where the slider stood at the last tick); Home and End go
// to the ends.
TEST_F(DialogSeek, StepsMoveFromTheFrameBeingHeard) {
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        long long by;       // frames from the heard frame
        long long to = -1;  // or an absolute frame
    };
    const std::vector<Case> cases = {
        {"Right", [](HWND h) { ft::PressKeyOn(h, IDC_SLIDER, ft::Key::Right); }, 1},
        {"Down", [](HWND h) { ft::PressKeyOn(h, IDC_SLIDER, ft::Key::Down); }, 1},
        {"Left", [](HWND h) { ft::PressKeyOn(h, IDC_SLIDER, ft::Key::Left); }, -1},
        {"Page Down", [](HWND h) { ft::PressKeyOn(h, IDC_SLIDER, ft::Key::PageDown); }, 2'000},
        {"Page Up", [](HWND h) { ft::PressKeyOn(h, IDC_SLIDER, ft::Key::PageUp); }, -2'000},
        {"channel right", [](HWND h) { ft::ClickSliderChannel(h, IDC_SLIDER, true); }, 2'000},
        {"channel left", [](HWND h) { ft::ClickSliderChannel(h, IDC_SLIDER, false); }, -2'000},
        {"wheel down", [](HWND h) { ft::WheelSlider(h, IDC_SLIDER, -120); }, 1},
        {"wheel up", [](HWND h) { ft::WheelSlider(h, IDC_SLIDER, 120); }, -1},
        {"Home", [](HWND h) { ft::PressKeyOn(h, IDC_SLIDER, ft::Key::Home); }, 0, 0},
        {"End", [](HWND h) { ft::PressKeyOn(h, IDC_SLIDER, ft::Key::End); }, 0, kFrames},
    };
    const Bytes all = SamplesOf(kFrames);
    auto file = MakeFile(kFrames);
    for (bool paused : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (paused ? ", paused" : ", playing"));
            device_->ClearRecorded();
            Open(*file);
            // Past a tick, so the slider shows an older frame than the one heard.
            StartPlayingAt(1'230);
            if (paused) Click(IDC_PAUSE);
            c.act(hwnd_);
            if (paused) Click(IDC_PLAY);
            ASSERT_TRUE(RunUntilStopped(10'000));
            Jump jump;
            ASSERT_TRUE(FindJump(Recorded(), all, &jump));
            const long long expected =
                c.to >= 0
                    ? c.to
                    : std::clamp<long long>(static_cast<long long>(jump.from) + c.by, 0, kFrames);
            // The player's count may stand a frame off the device's within a pass.
            EXPECT_NEAR(static_cast<double>(jump.to), static_cast<double>(expected), 1);
            EXPECT_GE(jump.from, 9'840u);
        }
    }
}

// A tick that comes between a movement of the slider and its handler does not change where the
// movement goes. The tick is held where it logs the played count (as it does once the buffer has
// gone round) until the movement has set the slider; the handler then waits for the tick.
TEST_F(DialogSeek, ATickBetweenAMovementAndItsHandlerLeavesWhereItGoes) {
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        int to;
    };
    const std::vector<Case> cases = {
        {"Home", [](HWND h) { ft::PressKeyOn(h, IDC_SLIDER, ft::Key::Home); }, 0},
        {"End", [](HWND h) { ft::PressKeyOn(h, IDC_SLIDER, ft::Key::End); }, kFrames},
        {"a rested drag",
         [this](HWND h) { ft::DragSlider(h, IDC_SLIDER, {kTarget}, [this] { Run(100); }); },
         kTarget},
    };
    const Bytes all = SamplesOf(kFrames);
    auto file = MakeFile(kFrames);
    const std::thread::id windowThread = std::this_thread::get_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->ClearRecorded();
        Open(*file);
        StartPlayingAt(2'230);
        const std::uint64_t heard = dialog_->HeardFrame();
        std::atomic<bool> armed{true}, tickWaits{false};
        const HWND slider = Slider();
        kernel::DebugSink previous;
        previous = kernel::SetDebugOutputSink([&](const std::string& line) {
            if (std::this_thread::get_id() != windowThread &&
                line.rfind("Samples Played:", 0) == 0 && armed.exchange(false)) {
                tickWaits = true;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (SendMessageW(slider, TBM_GETPOS, 0, 0) != c.to &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::yield();
            }
            if (previous) previous(line);
        });
        std::thread ticker([] { winmm::AdvanceClock(300); });  // the tick at 2.5 s
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!tickWaits && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        EXPECT_TRUE(tickWaits) << "no tick logged the played count";
        c.act(hwnd_);
        ticker.join();
        kernel::SetDebugOutputSink(std::move(previous));
        ASSERT_TRUE(RunUntilStopped(10'000));
        Jump jump;
        ASSERT_TRUE(FindJump(Recorded(), all, &jump));
        EXPECT_EQ(jump.to, static_cast<std::size_t>(c.to));
        EXPECT_LE(jump.from, heard + kRate / 5) << "the movement was heard at once";
    }
}

// A burst of steps restarts the player twice, not once a step: the first step at once, the
// rest once the thumb has rested (a key repeats every few ms, within the rest), and the sound
// moves by all of them.
TEST_F(DialogSeek, ABurstOfStepsCostsOneRestart) {
    const Bytes all = SamplesOf(kFrames);
    auto file = MakeFile(kFrames);
    Open(*file);
    CountSupplierReads();
    StartPlayingAt(1'230);
    const int readsBefore = SupplierReads();
    const std::uint64_t heard = dialog_->HeardFrame();
    ft::SetFocus(hwnd_, IDC_SLIDER);
    for (int i = 0; i < 300; ++i) {
        ft::PressKey(hwnd_, ft::Key::Right);
        winmm::AdvanceClock(2);  // the device stands still: only the clock moves
    }
    EXPECT_EQ(SupplierReads(), readsBefore + 1) << "the first step only, while the steps come";
    EXPECT_EQ(static_cast<std::uint64_t>(SliderPos()), heard + 300) << "the thumb follows";
    Run(100);
    std::printf("300 Right presses while playing: %d reads of the file\n",
                SupplierReads() - readsBefore);
    EXPECT_LE(SupplierReads() - readsBefore, 3) << "two prefills, and at most one refill";
    ASSERT_TRUE(RunUntilStopped(10'000));
    std::vector<Jump> jumps;
    ASSERT_TRUE(FindJumps(Recorded(), all, &jumps));
    ASSERT_EQ(jumps.size(), 2u);
    // The first step where the sound was; the other 299 once the thumb has rested, from where
    // the sound has played on to by then.
    EXPECT_NEAR(static_cast<double>(jumps[0].from), static_cast<double>(heard), 1);
    EXPECT_NEAR(static_cast<double>(jumps[0].to - jumps[0].from), 1, 1);
    EXPECT_LE(jumps[1].from, jumps[0].to + kRate / 10);
    EXPECT_NEAR(static_cast<double>(jumps[1].to) - static_cast<double>(jumps[0].to) -
                    static_cast<double>(jumps[1].from - jumps[0].from),
                299, 1);
}

// A step alone is heard at once; a step that follows it within the rest waits for the thumb to
// rest, so a burst costs the first restart and one more.
TEST_F(DialogSeek, AStepAloneRestartsAtOnceAndTheBurstAfterItOnRest) {
    auto file = MakeFile(kFrames);
    Open(*file);
    CountSupplierReads();
    StartPlayingAt(1'230);
    const int readsBefore = SupplierReads();
    ft::PressKeyOn(hwnd_, IDC_SLIDER, ft::Key::PageDown);
    Run(2);
    EXPECT_EQ(SupplierReads(), readsBefore + 1) << "the step restarted the player";
    Run(20);
    ft::PressKey(hwnd_, ft::Key::PageDown);
    Run(20);
    EXPECT_EQ(SupplierReads(), readsBefore + 1) << "a step within the rest waits";
    Run(50);
    EXPECT_EQ(SupplierReads(), readsBefore + 2) << "and restarts once the thumb rests";
}

// Paused, steps cost nothing until Play, which goes by all of them from where the pause was.
TEST_F(DialogSeek, ABurstOfStepsWhilePausedIsMadeByPlay) {
    const Bytes all = SamplesOf(kFrames);
    auto file = MakeFile(kFrames);
    Open(*file);
    CountSupplierReads();
    StartPlayingAt(1'230);
    Click(IDC_PAUSE);
    const std::uint64_t paused = dialog_->HeardFrame();
    const int readsBefore = SupplierReads();
    ft::SetFocus(hwnd_, IDC_SLIDER);
    for (int i = 0; i < 300; ++i) ft::PressKey(hwnd_, ft::Key::Right);
    Run(1'000);
    EXPECT_EQ(SupplierReads(), readsBefore);
    EXPECT_EQ(static_cast<std::uint64_t>(SliderPos()), paused + 300);
    Click(IDC_PLAY);
    EXPECT_EQ(SupplierReads(), readsBefore + 1) << "one prefill";
    ASSERT_TRUE(RunUntilStopped(10'000));
    Jump jump;
    ASSERT_TRUE(FindJump(Recorded(), all, &jump));
    EXPECT_NEAR(static_cast<double>(jump.from), static_cast<double>(paused), 1);
    EXPECT_NEAR(static_cast<double>(jump.to - jump.from), 300, 1);
}

TEST_F(DialogSeek, ALongDragCostsOneRestartAndLandsExactly) {
    const Bytes all = SamplesOf(kFrames);
    auto file = MakeFile(kFrames);
    Open(*file);
    CountSupplierReads();
    StartPlayingAt(700);
    const int readsBefore = SupplierReads();
    std::vector<int> positions;
    for (int p = 20'000; p >= 3'000; p -= 100) positions.push_back(p);  // 171 notifications
    positions.push_back(4'321);
    // A notification every 5 ms, within the rest: the clock moves, the device stands still.
    ft::DragSlider(hwnd_, IDC_SLIDER, positions, [] { winmm::AdvanceClock(5); });
    Run(100);
    std::printf("a drag of %zu notifications while playing: %d reads of the file\n",
                positions.size() + 2, SupplierReads() - readsBefore);
    EXPECT_LE(SupplierReads() - readsBefore, 2) << "one prefill, and at most one refill";
    ASSERT_TRUE(RunUntilStopped(10'000));
    Jump jump;
    ASSERT_TRUE(FindJump(Recorded(), all, &jump));
    EXPECT_EQ(jump.to, 4'321u);
}

// A thumb held still in the middle of a drag: the sound goes there once it has rested, before
// the release.
TEST_F(DialogSeek, ADragThatRestsRestartsThereBeforeTheRelease) {
    const Bytes all = SamplesOf(kFrames);
    auto file = MakeFile(kFrames);
    Open(*file);
    StartPlayingAt(700);
    const HWND slider = Slider();
    SendMessageW(slider, TBM_SETPOS, TRUE, 12'345);  // where the pointer holds the thumb
    SendMessageW(hwnd_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 12'345),
                 reinterpret_cast<LPARAM>(slider));
    Run(40);
    EXPECT_LT(dialog_->HeardFrame(), 12'345u) << "not yet: the thumb may still move";
    Run(60);
    EXPECT_GE(dialog_->HeardFrame(), 12'345u) << "rested: restarted there";
    ASSERT_TRUE(RunUntilStopped(10'000));
    Jump jump;
    ASSERT_TRUE(FindJump(Recorded(), all, &jump));
    EXPECT_EQ(jump.to, 12'345u);
}

// A restart the player refuses (its refill timer cannot be made) leaves the dialog stopped where
// the user asked, so Play plays from there.
TEST_F(DialogSeek, ARefusedRestartLeavesTheDialogStoppedAndPlayWorks) {
    const Bytes all = SamplesOf(kFrames);
    auto file = MakeFile(kFrames);
    Open(*file);
    StartPlayingAt(1'100);
    winmm::FailNextTimeSetEventsOf(RefillTimerProc, 1);
    SeekTo(kTarget);
    Run(50);
    winmm::FailNextTimeSetEventsOf(nullptr, 0);
    EXPECT_TRUE(Logged("Refill Timer Failed!", true));
    EXPECT_FALSE(Playing());
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    EXPECT_EQ(SliderPos(), kTarget);
    const std::size_t before = Recorded().size();
    Run(1'000);
    EXPECT_EQ(Recorded().size(), before) << "nothing plays";

    Click(IDC_PLAY);
    ASSERT_TRUE(Playing());
    ASSERT_TRUE(RunUntilStopped(10'000));
    EXPECT_TRUE(IsThenSilence(Recorded(),
                              Join(Slice(all, 0, before), Slice(all, kTarget * 2, all.size()))));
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

// Paused before the first tick, the slider still stands at 0: a drag back to 0 plays the start
// again, as asked, rather than going on from where the pause was.
TEST_F(DialogSeek, PausedAtTheStartADragBackToZeroPlaysTheStartAgain) {
    auto file = MakeFile(kFrames);
    Open(*file);
    Click(IDC_PLAY);
    Run(300);
    Click(IDC_PAUSE);
    const Bytes before = Recorded();
    ASSERT_FALSE(before.empty());
    ft::DragSlider(hwnd_, IDC_SLIDER, {5'000, 0});
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(10'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), Join(before, SamplesOf(kFrames))));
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

TEST_F(DialogSeek, KeyStepsWhileStoppedSeekLikeDrags) {
    auto file = MakeFile(kFrames);
    Open(*file);
    ft::PressKeyOn(hwnd_, IDC_SLIDER, ft::Key::PageDown);  // one page: 2000 frames
    EXPECT_EQ(dialog_->m_nSeekBase, 2'000);
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(10'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), Slice(SamplesOf(kFrames), 4'000, kFrames * 2)));
}

// Before any file the seek base follows the slider, and the first OPEN puts it back to 0.
TEST_F(DialogSeek, BeforeAnyFileOnlyTheSeekBaseMoves) {
    ft::DragSlider(hwnd_, IDC_SLIDER, {40, 70});
    EXPECT_EQ(dialog_->m_nSeekBase, 70);
    EXPECT_EQ(dialog_->m_pSound, nullptr);
    auto file = MakeFile(kFrames);
    Open(*file);
    EXPECT_EQ(dialog_->m_nSeekBase, 0);
    EXPECT_EQ(SliderPos(), 0);
}

}  // namespace
