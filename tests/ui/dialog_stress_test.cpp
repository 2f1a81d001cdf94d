// Random user actions at a high rate against the real dialog during real-time playback on SDL's
// dummy driver: no deadlock between the window thread and the timer thread (a watchdog aborts),
// no race (run it under ThreadSanitizer), no timer left behind, and the player still plays
// afterwards. The seed is fixed and printed; BREVITONE_STRESS_SEED runs another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dsound/testing/dsound_testing.h"
#include "platform/framework/testing/framework_testing.h"
#include "platform/kernel/debug_output.h"
#include "platform/winmm/testing/timers_testing.h"
#include "res/resource.h"
#include "tests/support/riff_builder.h"
#include "ui/PlayerDialog.h"

namespace ft = framework::testing;
using Clock = std::chrono::steady_clock;
using testsupport::Bytes;
using testsupport::TempFile;

namespace {

constexpr auto kRunTime = std::chrono::seconds(12);
constexpr int kMaxActions = 6000;
constexpr auto kStallLimit = std::chrono::seconds(20);

// Aborts the process when the window thread stops reporting progress: a deadlock would
// otherwise hang the test until ctest's time-out, with no word of where it stood.
class Watchdog {
  public:
    explicit Watchdog(std::uint32_t seed) : seed_(seed), thread_([this] { Run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Progress(const char* action) {
        action_.store(action);
        ++progress_;
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        unsigned long long seen = progress_.load();
        auto last = Clock::now();
        while (!done_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            unsigned long long now = progress_.load();
            if (now != seen) {
                seen = now;
                last = Clock::now();
            } else if (Clock::now() - last > kStallLimit) {
                std::fprintf(stderr,
                             "watchdog: the window thread made no progress for 20 s during "
                             "\"%s\" (seed %u): deadlock\n",
                             action_.load(), seed_);
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const std::uint32_t seed_;
    std::atomic<unsigned long long> progress_{0};
    std::atomic<const char*> action_{"start"};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// A fixed seed, so a failure in CI replays; BREVITONE_STRESS_SEED tries others.
std::uint32_t Seed() {
    if (const char* s = std::getenv("BREVITONE_STRESS_SEED")) return std::stoul(s);
    return 20'261'222;
}

// Every timer gone; one whose procedure is still returning on the timer thread (a tick that
// ended playback a moment before) is given a moment to finish.
bool NoTimerLeft() {
    return ft::ProcessEventsUntil([] { return winmm::LiveTimerCount() == 0; }, 2'000);
}

Bytes Wav(WORD channels, DWORD rate, WORD bits, double seconds, std::uint32_t seed,
          WORD tag = WAVE_FORMAT_PCM) {
    WAVEFORMATEX f = testsupport::PcmFormat(channels, rate, bits, tag);
    auto frames = static_cast<std::size_t>(rate * seconds);
    return testsupport::MakeWav(f, testsupport::Pattern(frames * f.nBlockAlign, seed));
}

TEST(DialogStress, RandomUserActionsDuringRealTimePlayback) {
    const std::uint32_t seed = Seed();
    std::printf("dialog stress seed: %u (BREVITONE_STRESS_SEED=%u repeats it)\n", seed, seed);
    std::fflush(stdout);
    std::mt19937 random(seed);

    setenv("SDL_AUDIODRIVER", "dummy", 1);
    dsound::UseSdlDevice();
    winmm::UseRealClock();
    ft::EnsureApplication();

    // The debugger output sees a line per position tick and per refused file: count, do not print.
    std::atomic<unsigned> debugLines{0};
    kernel::DebugSink previousSink =
        kernel::SetDebugOutputSink([&](const std::string&) { ++debugLines; });

    // Good files of several formats and lengths (a short one reaches its end often), bad ones.
    std::vector<std::unique_ptr<TempFile>> good;
    good.push_back(std::make_unique<TempFile>(Wav(1, 8000, 16, 3.0, 1)));
    good.push_back(std::make_unique<TempFile>(Wav(2, 44100, 16, 2.0, 2)));
    good.push_back(std::make_unique<TempFile>(Wav(1, 22050, 8, 0.3, 3)));
    good.push_back(std::make_unique<TempFile>(Wav(2, 48000, 24, 1.0, 4)));
    good.push_back(std::make_unique<TempFile>(Wav(2, 44100, 32, 0.8, 5, WAVE_FORMAT_IEEE_FLOAT)));
    good.push_back(std::make_unique<TempFile>(Wav(1, 8000, 16, 0.0, 6)));  // empty data chunk
    std::vector<std::unique_ptr<TempFile>> badFiles;
    badFiles.push_back(std::make_unique<TempFile>(Bytes{}));
    badFiles.push_back(std::make_unique<TempFile>(testsupport::Pattern(4096, 7)));
    badFiles.push_back(std::make_unique<TempFile>(
        testsupport::Riff().Add("fmt ", Bytes(6)).Add("data", Bytes(100)).Build()));
    std::vector<std::u16string> bad;
    for (auto& f : badFiles) bad.push_back(f->Path());
    bad.push_back(u"/nonexistent/brevitone-stress.wav");
    bad.push_back(kernel::FromUtf8(std::filesystem::temp_directory_path().string()));

    auto player = std::make_unique<PlayerDialog>();
    ASSERT_TRUE(ft::StartDialog(*player));
    const HWND h = player->GetSafeHwnd();
    const HWND slider = GetDlgItem(h, IDC_SLIDER);
    auto sliderPos = [&] { return static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)); };
    auto sliderMax = [&] { return static_cast<int>(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0)); };
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    int actions = 0;
    int abouts = 0;
    {
        Watchdog watchdog(seed);
        const auto end = Clock::now() + kRunTime;
        while (Clock::now() < end && actions < kMaxActions) {
            const int r = pick(100);
            const char* name;
            if (r < 18) {
                name = "Play";
                ft::ClickButton(h, IDC_PLAY);
            } else if (r < 27) {
                name = "Pause";
                ft::ClickButton(h, IDC_PAUSE);
                // The player's refill timer and the position timer are both gone.
                EXPECT_TRUE(NoTimerLeft()) << name << ", seed " << seed;
            } else if (r < 33) {
                name = "Stop";
                ft::ClickButton(h, IDC_STOP);
                EXPECT_TRUE(NoTimerLeft()) << name << ", seed " << seed;
                EXPECT_EQ(sliderPos(), 0) << name << ", seed " << seed;
            } else if (r < 36) {
                name = "OPEN good";
                ft::QueueFileDialogAnswer(good[static_cast<std::size_t>(pick(6))]->Path());
                ft::ClickButton(h, IDC_OPEN);
                EXPECT_TRUE(NoTimerLeft()) << name << ", seed " << seed;
            } else if (r < 39) {
                name = "OPEN bad";
                ft::QueueFileDialogAnswer(bad[static_cast<std::size_t>(pick(5))]);
                ft::ClickButton(h, IDC_OPEN);
                EXPECT_EQ(sliderMax(), 0) << name << ", seed " << seed;
            } else if (r < 41) {
                name = "OPEN cancelled";
                ft::QueueFileDialogCancel();
                ft::ClickButton(h, IDC_OPEN);
            } else if (r < 56) {
                name = "drag";
                std::vector<int> positions(static_cast<std::size_t>(1 + pick(6)));
                for (int& p : positions) p = pick(sliderMax() + 1);
                ft::DragSlider(h, IDC_SLIDER, positions);
            } else if (r < 59) {
                name = "mouse on the channel";
                ft::ClickSliderChannel(h, IDC_SLIDER, pick(2) == 0);
            } else if (r < 75) {
                name = "key on the slider";
                static constexpr ft::Key keys[] = {
                    ft::Key::Left,   ft::Key::Right,    ft::Key::Up,   ft::Key::Down,
                    ft::Key::PageUp, ft::Key::PageDown, ft::Key::Home, ft::Key::End};
                ft::PressKeyOn(h, IDC_SLIDER, keys[pick(8)]);
            } else if (r < 76) {
                name = "About box";
                // Playback and the timers go on while the modal box runs its own loop.
                ft::OnNextModalLoop([&](CDialog& about) {
                    ++abouts;
                    watchdog.Progress("About box open");
                    ft::ProcessEvents();
                    ft::PressKey(about.m_hWnd, pick(2) == 0 ? ft::Key::Escape : ft::Key::Enter);
                });
                const int before = abouts;
                ASSERT_TRUE(ft::ChooseSystemMenuEntry(h, IDM_ABOUT)) << "seed " << seed;
                ASSERT_TRUE(ft::ProcessEventsUntil([&] { return abouts > before; }))
                    << "seed " << seed;
            } else {
                name = "wait";
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + pick(4)));
            }
            ft::ProcessEvents();
            ++actions;
            watchdog.Progress(name);

            // The refill, the position ticks, a seek's pending restart, and one more whose
            // procedure is still returning on the timer thread (a tick that ended playback).
            EXPECT_LE(winmm::LiveTimerCount(), 4u) << "after " << name << ", seed " << seed;
            const int pos = sliderPos();
            EXPECT_TRUE(pos >= 0 && pos <= sliderMax()) << pos << " after " << name;
            if (::testing::Test::HasFailure()) break;
            if (pick(4) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(pick(4)));
        }

        // After all that, a known file still plays: the count grows, the slider follows, and
        // the end of the file stops playback by itself.
        watchdog.Progress("final play");
        ft::QueueFileDialogAnswer(good[1]->Path());  // 2 s of 44.1 kHz stereo
        ft::ClickButton(h, IDC_OPEN);
        ft::ProcessEvents();
        ASSERT_EQ(sliderMax(), 88200);
        ft::ClickButton(h, IDC_PLAY);
        EXPECT_TRUE(ft::ProcessEventsUntil(
            [&] {
                watchdog.Progress("final play");
                return player->m_pSound->GetSamplesPlayed() > 22050 && sliderPos() > 0;
            },
            15000));
        EXPECT_TRUE(ft::ProcessEventsUntil(
            [&] {
                watchdog.Progress("final play to its end");
                return winmm::LiveTimerCount() == 0;
            },
            15000));
        EXPECT_EQ(sliderPos(), 0);

        watchdog.Progress("OK");
        ft::ClickButton(h, IDOK);
        ft::ProcessEvents();
    }
    std::printf("dialog stress: %d actions, %d About boxes, %u debugger lines\n", actions, abouts,
                debugLines.load());

    EXPECT_EQ(ft::DialogResult(*player), IDOK);
    EXPECT_EQ(player->m_pSound, nullptr);
    EXPECT_EQ(player->m_pWaveReader, nullptr);
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    EXPECT_EQ(dsound::Live().devices, 0u);
    EXPECT_EQ(dsound::Live().outputs, 0u);
    if (!ft::DialogResult(*player)) ft::FinishDialog(*player);
    player.reset();
    ft::ClearModalLoopHooks();
    kernel::SetDebugOutputSink(previousSink);
}

}  // namespace
