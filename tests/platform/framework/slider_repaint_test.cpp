// The slider repaints when its thumb moves, and not for a position that leaves the thumb where
// it is (a long file moves the position every tick, the thumb only every few seconds).
#include <gtest/gtest.h>

#include "platform/framework/testing/framework_testing.h"
#include "scroll_dialog.h"

namespace ft = framework::testing;

namespace {

TEST(SliderRepaint, OnlyWhenTheThumbMoves) {
    ft::EnsureApplication();
    ScrollDialog dialog;
    ASSERT_TRUE(ft::StartDialog(dialog));
    HWND slider = dialog.slider.m_hWnd;
    const int id = ScrollDialog::kSlider;
    // Far more positions than pixels: neighbouring positions share the thumb's pixel, away from
    // the pixels' edges (a few hundred pixels: about a million positions each).
    dialog.slider.SetRange(0, 300000000, FALSE);
    SendMessageW(slider, TBM_SETPOS, TRUE, 100300000);
    ASSERT_TRUE(ft::ProcessEventsUntil(
        [&] { return ft::SliderShownPosition(dialog.m_hWnd, id) == 100300000; }));
    ASSERT_TRUE(
        ft::ProcessEventsUntil([&] { return ft::SliderPaintCount(dialog.m_hWnd, id) > 0; }));
    ft::ProcessEvents();

    struct Case {
        const char* name;
        LPARAM pos;
        bool repaints;
    };
    const Case cases[] = {
        {"same pixel", 100300001, false},
        {"same pixel again", 100300050, false},
        {"a third of the way on", 200000000, true},
        {"back", 100300001, true},
        {"the end", 300000000, true},
        {"a little way back", 298000000, true},
        {"same pixel there", 298000007, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 5; ++i) ft::ProcessEvents();  // repaints still owed to earlier steps
        const int before = ft::SliderPaintCount(dialog.m_hWnd, id);
        SendMessageW(slider, TBM_SETPOS, TRUE, c.pos);
        // The widget's position follows every message, whether or not it repaints.
        ASSERT_TRUE(ft::ProcessEventsUntil(
            [&] { return ft::SliderShownPosition(dialog.m_hWnd, id) == c.pos; }));
        if (c.repaints) {
            EXPECT_TRUE(ft::ProcessEventsUntil(
                [&] { return ft::SliderPaintCount(dialog.m_hWnd, id) > before; }));
        } else {
            ft::ProcessEvents();
            ft::ProcessEvents();
            EXPECT_EQ(ft::SliderPaintCount(dialog.m_hWnd, id), before);
        }
    }
    ft::FinishDialog(dialog);
}

// Only the thumb's strip is repainted: what is shown must still be what a full paint draws, with
// no thumb left behind, whichever way and however far it moves.
TEST(SliderRepaint, AMovedThumbLeavesNothingBehind) {
    ft::EnsureApplication();
    ScrollDialog dialog;
    ASSERT_TRUE(ft::StartDialog(dialog));
    HWND slider = dialog.slider.m_hWnd;
    dialog.slider.SetRange(0, 1000, TRUE);
    for (LPARAM pos : {0, 3, 500, 497, 1000, 0, 999, 1}) {
        SCOPED_TRACE(pos);
        SendMessageW(slider, TBM_SETPOS, TRUE, pos);
        ASSERT_TRUE(ft::ProcessEventsUntil(
            [&] { return ft::SliderShownPosition(dialog.m_hWnd, ScrollDialog::kSlider) == pos; }));
        EXPECT_TRUE(ft::ShownMatchesFreshPaint(dialog.m_hWnd));
    }
    ft::FinishDialog(dialog);
}

}  // namespace
