// The lock order: the refill (timer thread: player, then the reader through the dialog's
// supplier) never takes the dialog's lock, so a window thread holding it can wait for a refill.
#include <future>

#include "dialog_fixture.h"

class PlayerDialogTestPeer {
  public:
    static std::mutex& Lock(PlayerDialog& dialog) { return dialog.m_lock; }
};

namespace {

class DialogLocks : public DialogTest {};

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
