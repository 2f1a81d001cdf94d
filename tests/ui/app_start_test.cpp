// Start-up through the program's one application object.
#include <gtest/gtest.h>

#include "app/PlayerApp.h"
#include "platform/framework/testing/framework_testing.h"
#include "res/resource.h"
#include "ui/PlayerDialog.h"

namespace ft = framework::testing;

namespace {

// Runs the global application object's start-up against a scripted modal loop, then sends help to
// a live dialog. The callback is registered before InitInstance because the dialog's loop runs
// inside that call, and ran proves it was reached.
TEST(AppStart, InitInstanceRunsThePlayerModallyAndEndsTheApplication) {
    ft::EnsureApplication();
    ASSERT_EQ(AfxGetApp(), &theApp);
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        bool ran = false;
        ft::OnNextModalLoop([&](CDialog& d) {
            ran = true;
            EXPECT_EQ(d.TemplateId(), static_cast<UINT>(IDD_PLAYER));
            EXPECT_EQ(theApp.m_pMainWnd, &d);
            if (ok)
                ft::ClickButton(d.m_hWnd, IDOK);
            else
                ft::PressKey(d.m_hWnd, ft::Key::Escape);
        });
        // FALSE keeps the framework from entering the application's own message loop, so the
        // program ends with the dialog, whether by OK or Escape.
        EXPECT_EQ(theApp.InitInstance(), FALSE);
        EXPECT_TRUE(ran);
    }
}

TEST(AppStart, HelpCommandReachesTheApplicationsCommandTable) {
    ft::EnsureApplication();
    PlayerDialog dialog;
    ASSERT_TRUE(ft::StartDialog(dialog));
    int before = ft::HelpCommandCount();
    ft::PressKey(dialog.m_hWnd, ft::Key::F1);
    EXPECT_EQ(ft::HelpCommandCount(), before + 1);
    // The command sent without a key press must add exactly one more, hence before + 2.
    SendMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
    EXPECT_EQ(ft::HelpCommandCount(), before + 2);
    ft::FinishDialog(dialog);
}

}  // namespace
