// The lock order: the refill (timer thread: player, then the reader through the dialog's
// supplier) never takes the dialog's lock, so a window thread holding it can wait for a refill.
#include <future>
#include <vector>

#include "dialog_fixture.h"

class PlayerDialogTestPeer {
  public:
    static std::mutex& Lock(PlayerDialog& dialog) { return dialog.m_lock; }
    // What a step left to kill, killed after the lock.
    static void KillAfterwards(const std::vector<UINT>& timers) {
        PlayerDialog::Afterwards after;
        for (UINT t : timers) after.Kill(t);
        after.Run();
    }
};

namespace {

class DialogLocks : public DialogTest {};

void Never(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// However many timers a step leaves to kill, every one is killed.
TEST_F(DialogLocks, EveryTimerAStepLeavesIsKilled) {
    const std::size_t before = winmm::LiveTimerCount();
    std::vector<UINT> timers;
    for (int i = 0; i < 5; ++i) timers.push_back(timeSetEvent(100'000, 1, &Never, 0, TIME_ONESHOT));
    ASSERT_EQ(winmm::LiveTimerCount(), before + 5);
    PlayerDialogTestPeer::KillAfterwards(timers);
    EXPECT_EQ(winmm::LiveTimerCount(), before);
}

TEST_F(DialogLocks, ARefillRunsWhileTheDialogsLockIsHeld) {
    auto file = MakeFile(kRate * 4);
    Open(*file);
    CountSupplierReads();
    Click(IDC_PLAY);
    Run(520);  // past the first tick and the first notification; the next refill is at 600 ms
    const int before = SupplierReads();
    std::future<void> advanced;
    {
        std::lock_guard hold(PlayerDialogTestPeer::Lock(*dialog_));
        advanced = std::async(std::launch::async, [] { winmm::AdvanceClock(100); });
        const bool done = advanced.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(done) << "the refill waited for the dialog's lock";
    }
    advanced.wait();
    EXPECT_EQ(SupplierReads(), before + 1) << "the refill read the next second";
    ft::ProcessEvents();
    ASSERT_TRUE(RunUntilStopped(10'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kRate * 4)));
}

}  // namespace
