// The player window and the About box as their templates lay them out.
#include <gtest/gtest.h>

#include "platform/framework/testing/framework_testing.h"
#include "platform/kernel/foreground_window.h"
#include "res/resource.h"
#include "ui/PlayerDialog.h"

namespace ft = framework::testing;

namespace {

// Compares the controls, texts, geometry, focus and ownership of the two live windows with literal
// template values. ExpectLayout turns dialog units into pixels with the dialog's own base units,
// dividing by 4 across and by 8 down, so the expected numbers don't depend on the font's size.
// MulDiv adds half the divisor first, which rounds to nearest for the non-negative values used
// here: 27 units at a base of 6 give (162 + 2) / 4 = 41, not 40. The player is checked directly,
// the About box from a hook inside its modal loop.
int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

// One control as the template describes it. For an icon cx and cy are not compared.
struct Expected {
    int id;
    const char* kind;
    std::u16string text;
    int x, y, cx, cy;  // dialog units
    bool isDefault;
};

// Controls are matched by position in the list, not by id, since several share the id -1; the
// expected list must therefore be in the order ft::Controls returns.
void ExpectLayout(HWND dialog, const std::vector<Expected>& expected) {
    ft::BaseUnits bu = ft::DialogBaseUnits(dialog);
    // With a base unit of 0 every expected coordinate would come out as 0.
    ASSERT_GT(bu.x, 0);
    ASSERT_GT(bu.y, 0);
    auto controls = ft::Controls(dialog);
    // Stops here on a mismatch, because the loop indexes controls by the length of expected.
    ASSERT_EQ(controls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const ft::ControlInfo& c = controls[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.kind, e.kind);
        EXPECT_EQ(c.text, e.text);
        EXPECT_TRUE(c.visible);
        EXPECT_EQ(c.isDefault, e.isDefault);
        // Position and size are converted and rounded separately, so the right edge is not
        // compared with a converted x + cx, which can differ by a pixel.
        EXPECT_EQ(c.rect.left, MulDiv(e.x, bu.x, 4));
        EXPECT_EQ(c.rect.top, MulDiv(e.y, bu.y, 8));
        if (c.kind == "icon") {
            // An icon control takes its icon's size.
            EXPECT_TRUE(c.hasPixmap);
            EXPECT_EQ(c.rect.right - c.rect.left, GetSystemMetrics(SM_CXICON));
            EXPECT_EQ(c.rect.bottom - c.rect.top, GetSystemMetrics(SM_CYICON));
        } else {
            EXPECT_EQ(c.rect.right - c.rect.left, MulDiv(e.cx, bu.x, 4));
            EXPECT_EQ(c.rect.bottom - c.rect.top, MulDiv(e.cy, bu.y, 8));
        }
    }
}

TEST(DialogLayout, PlayerWindowFollowsTemplate102) {
    ft::EnsureApplication();
    PlayerDialog dialog;
    ASSERT_TRUE(ft::StartDialog(dialog));
    HWND h = dialog.m_hWnd;

    EXPECT_EQ(ft::WindowCaption(h), u"Brevitone");
    // The main window blocks nothing and belongs to nothing; the About box is modal over it.
    EXPECT_FALSE(ft::IsModal(h));
    EXPECT_EQ(ft::OwnerOf(h), nullptr);
    ft::BaseUnits bu = ft::DialogBaseUnits(h);
    RECT client;
    ASSERT_TRUE(GetClientRect(h, &client));
    // The template's size is that of the client area; caption and frame come on top of it.
    EXPECT_EQ(client.right, MulDiv(217, bu.x, 4));
    EXPECT_EQ(client.bottom, MulDiv(62, bu.y, 8));
    ExpectLayout(h, {
                        {IDOK, "button", u"OK", 175, 43, 35, 10, true},
                        {IDC_OPEN, "button", u"OPEN", 8, 8, 27, 15, false},
                        {IDC_PATH, "edit", u"", 40, 8, 169, 15, false},
                        {IDC_PLAY, "button", u"Play", 9, 43, 35, 10, false},
                        {IDC_STOP, "button", u"Stop", 84, 43, 35, 10, false},
                        {IDC_PAUSE, "button", u"Pause", 47, 43, 35, 10, false},
                        {IDC_SLIDER, "slider", u"Slider1", 10, 28, 198, 15, false},
                    });
    // Tab order is template order; the first tab stop, OK, has the focus.
    EXPECT_EQ(ft::TabOrder(h), (std::vector<int>{IDOK, IDC_OPEN, IDC_PATH, IDC_PLAY, IDC_STOP,
                                                 IDC_PAUSE, IDC_SLIDER}));
    // OK is first in the tab order, so Enter right after start-up means OK.
    EXPECT_EQ(ft::FocusedControlId(h), IDOK);
    EXPECT_TRUE(ft::HasWindowIcon(h));
    EXPECT_EQ(SendMessageW(dialog.m_slider.m_hWnd, TBM_GETPAGESIZE, 0, 0), 2000);

    ft::FinishDialog(dialog);
}

TEST(DialogLayout, AboutBoxFollowsTemplate100AndIsModalOverThePlayer) {
    ft::EnsureApplication();
    PlayerDialog player;
    ASSERT_TRUE(ft::StartDialog(player));
    EXPECT_EQ(GetForegroundWindow(), player.m_hWnd);
    bool ran = false;
    // Runs within the About box's modal loop, the only time its window exists, so everything about
    // it is checked here.
    ft::OnNextModalLoop([&](CDialog& about) {
        ran = true;
        HWND h = about.m_hWnd;
        EXPECT_EQ(about.TemplateId(), static_cast<UINT>(IDD_ABOUT));
        EXPECT_EQ(ft::WindowCaption(h), u"关于 Brevitone");
        EXPECT_TRUE(ft::IsModal(h));
        EXPECT_EQ(ft::OwnerOf(h), player.m_hWnd);
        EXPECT_EQ(GetForegroundWindow(), h);
        ft::BaseUnits bu = ft::DialogBaseUnits(h);
        RECT client;
        ASSERT_TRUE(GetClientRect(h, &client));
        EXPECT_EQ(client.right, MulDiv(235, bu.x, 4));
        EXPECT_EQ(client.bottom, MulDiv(55, bu.y, 8));
        auto controls = ft::Controls(h);
        // Needed before controls[2] is read to build the expected list.
        ASSERT_EQ(controls.size(), 4u);
        ExpectLayout(h, {
                            {-1, "icon", u"", 11, 17, 20, 20, false},
                            {-1, "static", u"Brevitone 1.0 版", 40, 10, 119, 8, false},
                            {-1, "static", controls[2].text, 40, 25, 119, 8, false},
                            {IDOK, "button", u"确定", 178, 7, 50, 14, true},
                        });
        // The layout list takes this text from the control itself, so that comparison can't fail
        // on it; here it is only required not to be empty.
        EXPECT_FALSE(controls[2].text.empty());
        // The template's font, or an installed stand-in, draws every Chinese text.
        for (const auto& text :
             {ft::WindowCaption(h), controls[1].text, controls[2].text, controls[3].text})
            EXPECT_TRUE(ft::FontCoversText(h, text)) << ft::FontFamily(h);
        EXPECT_EQ(ft::FocusedControlId(h), IDOK);
        // Comes last, since Enter presses OK and ends the box.
        ft::PressKey(h, ft::Key::Enter);
    });
    ASSERT_TRUE(ft::ChooseSystemMenuEntry(player.m_hWnd, IDM_ABOUT));
    // Pumps events until the hook has run; without the flag, a box that never opened would let all
    // the checks inside the hook be skipped unnoticed.
    ASSERT_TRUE(ft::ProcessEventsUntil([&] { return ran; }));
    ft::ProcessEvents();
    EXPECT_FALSE(ft::DialogResult(player).has_value());  // the player goes on
    // Closing the modal box must give the foreground back to its owner.
    EXPECT_EQ(GetForegroundWindow(), player.m_hWnd);
    ft::FinishDialog(player);
}

}  // namespace
