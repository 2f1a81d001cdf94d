// SendMessageW from a thread other than the window thread: slider messages are answered
// without the window thread, other messages never make either side wait, and a destroyed
// window makes every message a no-op.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/framework/testing/framework_testing.h"
#include "scroll_dialog.h"

namespace ft = framework::testing;
using namespace std::chrono_literals;

namespace {

// Checks what other threads may do with SendMessageW while the window thread is blocked, idle or
// destroying the window. Each test runs on the window thread, starts a sender and then either
// waits without handling events or pumps them until a condition holds. Effects on the widgets show
// only once events are processed. The watchdog bounds the one wait that pumps nothing.
constexpr auto kWatchdog = 60s;

TEST(SendMessageThreads, SliderMessagesCompleteWhileTheWindowThreadWaitsForTheSender) {
    ft::EnsureApplication();
    ScrollDialog dialog;
    ASSERT_TRUE(ft::StartDialog(dialog));
    HWND slider = dialog.slider.m_hWnd;
    dialog.slider.SetRange(0, 1000000, FALSE);

    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    // A plain int is enough: only the sender writes it, and it is read after join.
    int mismatches = 0;
    constexpr int kSends = 20000;
    std::thread sender([&] {
        for (int i = 1; i <= kSends; ++i) {
            SendMessageW(slider, TBM_SETPOS, TRUE, i);
            // This thread is the only one setting the position, so each read must return the value
            // just sent.
            if (SendMessageW(slider, TBM_GETPOS, 0, 0) != i) ++mismatches;
            if (SendMessageW(slider, TBM_GETRANGEMAX, 0, 0) != 1000000) ++mismatches;
        }
        std::lock_guard<std::mutex> g(m);
        released = true;
        cv.notify_all();
    });
    // The window thread blocks, as it does in a teardown waiting for the timer thread.
    {
        std::unique_lock<std::mutex> lock(m);
        // No events are handled during this wait. If a slider message needed the window thread,
        // the sender could not finish and the wait would time out.
        ASSERT_TRUE(cv.wait_for(lock, kWatchdog, [&] { return released; }));
    }
    sender.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(dialog.scrolls.empty());
    // The posted repaints bring the widget to the last position.
    EXPECT_TRUE(ft::ProcessEventsUntil(
        [&] { return ft::SliderShownPosition(dialog.m_hWnd, ScrollDialog::kSlider) == kSends; }));
    ft::FinishDialog(dialog);
}

TEST(SendMessageThreads, OtherMessagesArePostedAndRunOnTheWindowThread) {
    ft::EnsureApplication();
    ScrollDialog dialog;
    ASSERT_TRUE(ft::StartDialog(dialog));
    HWND path = GetDlgItem(dialog.m_hWnd, 1001);
    // The window thread sits in join here, so the call must return before the text is applied; the
    // text appears once events are pumped below.
    std::thread([&] { EXPECT_TRUE(SetWindowTextW(path, u"/tmp/from another thread.wav")); }).join();
    EXPECT_TRUE(ft::ProcessEventsUntil(
        [&] { return ft::ControlText(dialog.m_hWnd, 1001) == u"/tmp/from another thread.wav"; }));
    ft::FinishDialog(dialog);
}

TEST(SendMessageThreads, DestroyingTheWindowUnderAHammeringThreadIsHarmless) {
    ft::EnsureApplication();
    for (int round = 0; round < 5; ++round) {
        auto dialog = std::make_unique<ScrollDialog>();
        ASSERT_TRUE(ft::StartDialog(*dialog));
        HWND window = dialog->m_hWnd;
        HWND slider = dialog->slider.m_hWnd;
        HWND path = GetDlgItem(window, 1001);
        dialog->slider.SetRange(0, 100000, FALSE);

        std::atomic<bool> stop{false};
        std::atomic<int> sends{0};
        std::atomic<bool> sawDestroyed{false};
        std::thread hammer([&] {
            for (int i = 0; !stop.load(); ++i) {
                // The modulo keeps positions at 0 to 99999, inside the range set above.
                SendMessageW(slider, TBM_SETPOS, TRUE, i % 100000);
                SendMessageW(slider, TBM_GETPOS, 0, 0);
                SendMessageW(path, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x"));
                SendMessageW(window, WM_SYSCOMMAND, 0x0020, 0);
                if (!IsWindow(slider)) sawDestroyed.store(true);
                sends.fetch_add(1);
            }
        });
        // Over 200 full rounds show that the thread is busy sending before the window is destroyed
        // under it.
        ASSERT_TRUE(ft::ProcessEventsUntil([&] { return sends.load() > 200; }));
        ft::FinishDialog(*dialog);
        dialog.reset();
        ASSERT_TRUE(ft::ProcessEventsUntil([&] { return sawDestroyed.load(); }));
        int after = sends.load();
        // Another 200 rounds, counted after the thread saw the handle die, make sure that messages
        // to destroyed windows are exercised too.
        ASSERT_TRUE(ft::ProcessEventsUntil([&] { return sends.load() > after + 200; }));
        stop.store(true);
        hammer.join();
        EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 0);
        EXPECT_EQ(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0), 0);
        // Handles what is still queued from this round before the next dialog is created.
        ft::ProcessEvents();
    }
}

}  // namespace
