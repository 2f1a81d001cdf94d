// Every end of the dialog while a file plays: playback stops and nothing is left running.
#include "dialog_fixture.h"

namespace {

// Ends a playing dialog by each of four routes and checks its result code, then that no timer,
// sound device, player or reader remains. A second test ends it with no file opened.
class DialogClose : public DialogTest {};

TEST_F(DialogClose, OkEscapeAndTheCloseBoxStopPlaybackAndLeaveNoTimer) {
    struct Case {
        const char* name;
        void (*end)(HWND);
        int result;
    };
    const Case cases[] = {
        {"OK", [](HWND w) { ft::ClickButton(w, IDOK); }, IDOK},
        {"Enter", [](HWND w) { ft::PressKey(w, ft::Key::Enter); }, IDOK},
        {"Escape", [](HWND w) { ft::PressKey(w, ft::Key::Escape); }, IDCANCEL},
        {"close box", [](HWND w) { ft::ClickCloseBox(w); }, IDCANCEL},
    };
    auto file = MakeFile(kRate * 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass destroys its dialog, so from the second case on a new one is started; hwnd_
        // must change with it, or c.end would act on the old window.
        if (dialog_ == nullptr) {
            dialog_ = std::make_unique<PlayerDialog>();
            ASSERT_TRUE(ft::StartDialog(*dialog_));
            hwnd_ = dialog_->GetSafeHwnd();
        }
        Open(*file);
        Click(IDC_PLAY);
        Run(1'200);
        ASSERT_TRUE(Playing());
        // Enter presses the focused button, so the focus goes to OK first, wherever the click on
        // Play left it.
        ft::SetFocus(hwnd_, IDOK);
        c.end(hwnd_);
        ft::ProcessEvents();
        ASSERT_EQ(ft::DialogResult(*dialog_), c.result);
        EXPECT_EQ(winmm::LiveTimerCount(), 0u);
        EXPECT_EQ(dsound::Live().devices, 0u);
        EXPECT_EQ(dialog_->m_pSound, nullptr);
        EXPECT_EQ(dialog_->m_pWaveReader, nullptr);
        // Time goes on after the end: nothing calls into the dialog or the player.
        const std::size_t recorded = Recorded().size();
        // The count was taken after the dialog ended, so a late callback that records anything
        // during this run makes the sizes differ.
        Run(1'000);
        EXPECT_EQ(Recorded().size(), recorded);
        ft::FinishDialog(*dialog_);
        dialog_.reset();
    }
}

TEST_F(DialogClose, OkBeforeAnyFileReleasesTheReader) {
    ft::ClickButton(hwnd_, IDOK);
    ft::ProcessEvents();
    EXPECT_EQ(ft::DialogResult(*dialog_), IDOK);
    EXPECT_EQ(dialog_->m_pWaveReader, nullptr);
    EXPECT_EQ(dialog_->m_pSound, nullptr);
}

}  // namespace
