// How the player window's keys, buttons, close box, system commands and painting reach its
// handlers, through the real DoModal where the dialog's end is what is checked.
#include <gtest/gtest.h>

#include "platform/framework/testing/framework_testing.h"
#include "res/resource.h"
#include "ui/PlayerDialog.h"

namespace ft = framework::testing;

namespace {

// Feeds keys, clicks and window messages to a real player dialog and checks which handler ran and
// how the dialog ended. ProbeDialog counts OnOK calls and then passes them on, so the count tells
// an OK ending from a cancel while the dialog behaves as usual. One test blocks in DoModal and
// acts from a modal-loop hook; the others start the dialog without blocking, drive it directly and
// finish it themselves. The default-processing observer and the string-load failure are set
// outside the dialog object, so the tests that set them also reset them.
class ProbeDialog : public PlayerDialog {
  public:
    int oks = 0;
    void OnOK() override {
        ++oks;
        PlayerDialog::OnOK();
    }
};

// The action gets the dialog's window handle once the modal loop runs; result is what DoModal must
// return, and oks how often OnOK must have run by then.
struct EndCase {
    const char* name;
    std::function<void(HWND)> act;
    INT_PTR result;
    int oks;
};

TEST(DialogCommands, EnterEscapeAndCloseBoxEndTheModalRun) {
    ft::EnsureApplication();
    const std::vector<EndCase> cases = {
        {"Enter on OK", [](HWND h) { ft::PressKey(h, ft::Key::Enter); }, IDOK, 1},
        {"Enter in the path box", [](HWND h) { ft::PressKeyOn(h, IDC_PATH, ft::Key::Enter); }, IDOK,
         1},
        {"Enter on the slider", [](HWND h) { ft::PressKeyOn(h, IDC_SLIDER, ft::Key::Enter); }, IDOK,
         1},
        {"OK clicked", [](HWND h) { ft::ClickButton(h, IDOK); }, IDOK, 1},
        {"Escape", [](HWND h) { ft::PressKey(h, ft::Key::Escape); }, IDCANCEL, 0},
        {"close box", [](HWND h) { ft::ClickCloseBox(h); }, IDCANCEL, 0},
        {"system menu Close", [](HWND h) { ASSERT_TRUE(ft::ChooseSystemMenuEntry(h, SC_CLOSE)); },
         IDCANCEL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case starts the count at 0 again.
        ProbeDialog dialog;
        // The hook has to be set before DoModal, which blocks until the action ends the dialog.
        ft::OnNextModalLoop([&](CDialog& d) { c.act(d.m_hWnd); });
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(dialog.oks, c.oks);
        EXPECT_EQ(dialog.m_hWnd, nullptr);
    }
}

TEST(DialogCommands, EnterOnAnotherPushButtonPressesThatButton) {
    ft::EnsureApplication();
    ProbeDialog dialog;
    ASSERT_TRUE(ft::StartDialog(dialog));
    // Enter presses the push button that has the focus, so with Play focused the default button OK
    // is passed over and the dialog stays open.
    ft::PressKeyOn(dialog.m_hWnd, IDC_PLAY, ft::Key::Enter);
    EXPECT_EQ(dialog.oks, 0);
    EXPECT_FALSE(ft::DialogResult(dialog).has_value());
    ft::FinishDialog(dialog);
}

TEST(DialogCommands, CloseBoxGoesThroughTheSystemCommandsDefaultProcessing) {
    ft::EnsureApplication();
    ProbeDialog dialog;
    ASSERT_TRUE(ft::StartDialog(dialog));
    std::vector<std::pair<UINT, WPARAM>> defaults;
    // Messages to other windows are ignored and the order is kept, so front() is the first message
    // this dialog handed to default processing.
    ft::SetDefaultProcessingObserver([&](HWND h, UINT m, WPARAM w, LPARAM) {
        if (h == dialog.m_hWnd) defaults.push_back({m, w});
    });
    ft::ClickCloseBox(dialog.m_hWnd);
    // The observer refers to locals of this test, so it is removed before they go out of scope.
    ft::SetDefaultProcessingObserver(nullptr);
    EXPECT_EQ(ft::DialogResult(dialog), IDCANCEL);
    ASSERT_FALSE(defaults.empty());
    // The close box must arrive as a system command first; default processing then turns SC_CLOSE
    // into the close that cancels the dialog.
    EXPECT_EQ(defaults.front(), (std::pair<UINT, WPARAM>{WM_SYSCOMMAND, SC_CLOSE}));
    ft::FinishDialog(dialog);
}

TEST(DialogCommands, SystemCommands0x10To0x1FOpenTheAboutBoxAndOthersGetDefaultProcessing) {
    ft::EnsureApplication();
    ProbeDialog player;
    ASSERT_TRUE(ft::StartDialog(player));
    HWND h = player.m_hWnd;

    // Windows keeps the low four bits of a system command for itself, so a command is compared
    // after masking with 0xFFF0: 0x001F gives 0x0010 and matches, while 0x000F gives 0 and 0x0020
    // stays 0x0020. The loop runs past both ends of that block.
    for (WPARAM command = 0x0000; command <= 0x0030; ++command) {
        SCOPED_TRACE(command);
        const bool about = command >= 0x0010 && command <= 0x001F;
        int opened = 0;
        // Set for every command, also those that must open nothing, so that a wrongly opened box
        // is counted. Escape ends the nested modal loop, which lets SendMessageW below return.
        ft::OnNextModalLoop([&](CDialog& d) {
            ++opened;
            EXPECT_EQ(d.TemplateId(), static_cast<UINT>(IDD_ABOUT));
            EXPECT_TRUE(ft::IsModal(d.m_hWnd));
            EXPECT_EQ(ft::OwnerOf(d.m_hWnd), h);
            ft::PressKey(d.m_hWnd, ft::Key::Escape);
        });
        int defaults = 0;
        // Window, message and command must all match, so other messages that reach default
        // processing meanwhile don't count.
        ft::SetDefaultProcessingObserver([&](HWND w, UINT m, WPARAM wp, LPARAM) {
            if (w == h && m == WM_SYSCOMMAND && wp == command) ++defaults;
        });
        SendMessageW(h, WM_SYSCOMMAND, command, 0);
        ft::SetDefaultProcessingObserver(nullptr);
        // For the 33 commands outside the block the hook has not fired; left in place, it would
        // meet a later modal loop with references to dead locals.
        ft::ClearModalLoopHooks();
        // Each command takes exactly one of the two routes: the About box or default processing.
        EXPECT_EQ(opened, about ? 1 : 0);
        EXPECT_EQ(defaults, about ? 0 : 1);
    }
    // Minimise and restore are carried out by default processing.
    SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(h));
    SendMessageW(h, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(h));
    EXPECT_FALSE(ft::DialogResult(player).has_value());
    ft::FinishDialog(player);
}

TEST(DialogCommands, AboutEntryIsAppendedOnlyWhenItsStringLoads) {
    ft::EnsureApplication();
    for (bool loads : {true, false}) {
        SCOPED_TRACE(loads);
        ft::FailStringLoad(IDS_ABOUT_MENU, !loads);
        ProbeDialog dialog;
        ASSERT_TRUE(ft::StartDialog(dialog));
        auto items = ft::SystemMenuItems(dialog.m_hWnd);
        // Also guards size() - 2 below, which would wrap round on a shorter list.
        ASSERT_GE(items.size(), 2u);
        if (loads) {
            EXPECT_EQ(items[items.size() - 2].flags, MF_SEPARATOR);
            EXPECT_EQ(items.back().flags, MF_STRING);
            EXPECT_EQ(items.back().id, static_cast<UINT_PTR>(IDM_ABOUT));
            EXPECT_EQ(items.back().text, u"关于 Brevitone(&A)...");
        } else {
            // Close being last shows that the separator was left out along with the entry.
            EXPECT_EQ(items.back().id, static_cast<UINT_PTR>(SC_CLOSE));
            for (auto& i : items) EXPECT_NE(i.id, static_cast<UINT_PTR>(IDM_ABOUT));
        }
        // The rest of the initialisation happens either way.
        EXPECT_TRUE(ft::HasWindowIcon(dialog.m_hWnd));
        EXPECT_EQ(SendMessageW(dialog.m_slider.m_hWnd, TBM_GETPAGESIZE, 0, 0), 2000);
        ft::FinishDialog(dialog);
    }
    // The last pass leaves the failure switched on, which would reach later tests.
    ft::FailStringLoad(IDS_ABOUT_MENU, false);
}

TEST(DialogCommands, SystemMenuPopsUpOnAltSpaceAndRightClick) {
    ft::EnsureApplication();
    ProbeDialog dialog;
    ASSERT_TRUE(ft::StartDialog(dialog));
    HWND h = dialog.m_hWnd;
    ft::PressKey(h, ft::Key::AltSpace);
    EXPECT_TRUE(ft::SystemMenuShown(h));
    // Closes the first menu, so that the check after the right click can only see the menu that
    // click opened.
    ft::PressKey(h, ft::Key::Escape);
    ft::ProcessEvents();
    ft::RightClick(h, 5, 5);
    EXPECT_TRUE(ft::SystemMenuShown(h));
    int opened = 0;
    ft::OnNextModalLoop([&](CDialog& d) {
        ++opened;
        ft::PressKey(d.m_hWnd, ft::Key::Escape);
    });
    ASSERT_TRUE(ft::ChooseSystemMenuEntry(h, IDM_ABOUT));
    ASSERT_TRUE(ft::ProcessEventsUntil([&] { return opened == 1; }));
    ft::ClearModalLoopHooks();
    ft::FinishDialog(dialog);
}

TEST(DialogCommands, MinimisedPaintCentresTheIconTruncatingTowardZero) {
    ft::EnsureApplication();
    ProbeDialog dialog;
    ASSERT_TRUE(ft::StartDialog(dialog));
    HWND h = dialog.m_hWnd;
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    struct Case {
        int width, height, x, y;
    };
    // The expected offset is (client size - icon size + 1) / 2 in integer division. At cx + 68
    // that is 69 / 2 = 34; at cx - 2 it is -1 / 2 = 0, where rounding down would give -1; at cy +
    // 1 it is 2 / 2 = 1, where leaving out the + 1 would give 0.
    const Case cases[] = {
        {cx, cy, 0, 0},           {cx - 1, cy - 1, 0, 0},    {cx - 2, cy - 2, 0, 0},
        {cx - 3, cy - 3, -1, -1}, {cx + 68, cy + 18, 34, 9}, {cx - 3, cy + 1, -1, 1},
    };
    SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(IsIconic(h));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ft::SetClientSize(h, c.width, c.height);
        // Discards icons drawn by minimising, resizing or the previous case, so that the one
        // counted below comes from this WM_PAINT.
        ft::TakeDrawnIcons();
        SendMessageW(h, WM_PAINT, 0, 0);
        auto drawn = ft::TakeDrawnIcons();
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].x, c.x);
        EXPECT_EQ(drawn[0].y, c.y);
        EXPECT_EQ(drawn[0].icon, dialog.m_hIcon);
    }
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(h, WM_QUERYDRAGICON, 0, 0)), dialog.m_hIcon);
    SendMessageW(h, WM_SYSCOMMAND, SC_RESTORE, 0);
    ft::TakeDrawnIcons();
    SendMessageW(h, WM_PAINT, 0, 0);
    // Once restored, the window paints as an ordinary dialog and draws no icon itself.
    EXPECT_TRUE(ft::TakeDrawnIcons().empty());
    ft::FinishDialog(dialog);
}

}  // namespace
