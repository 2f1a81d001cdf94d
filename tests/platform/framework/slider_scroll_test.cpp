// The slider's messages, and the WM_HSCROLL sequence of each kind of user movement.
#include <gtest/gtest.h>

#include <functional>

#include "platform/framework/testing/framework_testing.h"
#include "scroll_dialog.h"

namespace ft = framework::testing;

namespace {

// Drives the slider by messages, keys, clicks and drags, and compares the WM_HSCROLL records that
// ScrollDialog collects with the expected sequence. Every test starts from the same state: range 0
// to 10000, page size 2000, position 5000 and an empty record. Messages must change the slider
// silently, while user movements must report their codes in order, with the new position already
// readable when each report arrives.
class SliderScroll : public ::testing::Test {
  protected:
    void SetUp() override {
        ft::EnsureApplication();
        ASSERT_TRUE(ft::StartDialog(dialog));
        slider = dialog.slider.m_hWnd;
        ASSERT_NE(slider, nullptr);
        dialog.slider.SetRange(0, 10000, FALSE);
        SendMessageW(slider, TBM_SETPAGESIZE, 0, 2000);
        SendMessageW(slider, TBM_SETPOS, TRUE, 5000);
        ft::ProcessEvents();
        dialog.scrolls.clear();
    }
    void TearDown() override { ft::FinishDialog(dialog); }

    std::vector<UINT> Codes() const {
        std::vector<UINT> codes;
        for (auto& s : dialog.scrolls) codes.push_back(s.code);
        return codes;
    }

    ScrollDialog dialog;
    HWND slider = nullptr;
};

TEST_F(SliderScroll, MessagesSetAndReadTheSliderWithoutScrollNotifications) {
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 5000);
    EXPECT_EQ(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0), 10000);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPAGESIZE, 0, 0), 2000);
    // The position the widget shows is checked apart from the one the messages return; the events
    // pumped in SetUp have brought it up to date.
    EXPECT_EQ(ft::SliderShownPosition(dialog.m_hWnd, ScrollDialog::kSlider), 5000);

    // A range beyond 16 bits, and positions clamped into it.
    dialog.slider.SetRange(0, 3000000, FALSE);
    EXPECT_EQ(dialog.slider.SendMessage(TBM_GETRANGEMAX), 3000000);
    SendMessageW(slider, TBM_SETPOS, TRUE, 2500000);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 2500000);
    // With the range at 0 to 3000000, a request for 4000000 ends at 3000000 and one for -5 ends at
    // 0.
    SendMessageW(slider, TBM_SETPOS, TRUE, 4000000);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 3000000);
    SendMessageW(slider, TBM_SETPOS, TRUE, -5);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 0);
    ft::ProcessEvents();
    EXPECT_TRUE(dialog.scrolls.empty());
}

// One row of the table below: act performs the movement from position 5000, codes is the complete
// sequence it must send, and finalPos is where the slider must end.
struct Movement {
    const char* name;
    std::function<void(HWND dialog)> act;
    std::vector<UINT> codes;
    int finalPos;
};

TEST_F(SliderScroll, EveryUserMovementSendsItsCodesWithThePositionAlreadySet) {
    const int id = ScrollDialog::kSlider;
    // Expected ends follow from 5000: a key step gives 5001 or 4999, and a page of 2000 gives 7000
    // or 3000. The drag must stay the last row, because the checks after the loop read the records
    // it leaves.
    const std::vector<Movement> movements = {
        {"right",
         [&](HWND d) { ft::PressKeyOn(d, id, ft::Key::Right); },
         {TB_LINEDOWN, TB_ENDTRACK},
         5001},
        {"down",
         [&](HWND d) { ft::PressKeyOn(d, id, ft::Key::Down); },
         {TB_LINEDOWN, TB_ENDTRACK},
         5001},
        {"left",
         [&](HWND d) { ft::PressKeyOn(d, id, ft::Key::Left); },
         {TB_LINEUP, TB_ENDTRACK},
         4999},
        {"up", [&](HWND d) { ft::PressKeyOn(d, id, ft::Key::Up); }, {TB_LINEUP, TB_ENDTRACK}, 4999},
        {"page down",
         [&](HWND d) { ft::PressKeyOn(d, id, ft::Key::PageDown); },
         {TB_PAGEDOWN, TB_ENDTRACK},
         7000},
        {"page up",
         [&](HWND d) { ft::PressKeyOn(d, id, ft::Key::PageUp); },
         {TB_PAGEUP, TB_ENDTRACK},
         3000},
        {"home", [&](HWND d) { ft::PressKeyOn(d, id, ft::Key::Home); }, {TB_TOP, TB_ENDTRACK}, 0},
        {"end",
         [&](HWND d) { ft::PressKeyOn(d, id, ft::Key::End); },
         {TB_BOTTOM, TB_ENDTRACK},
         10000},
        {"channel after the thumb",
         [&](HWND d) { ft::ClickSliderChannel(d, id, true); },
         {TB_PAGEDOWN, TB_ENDTRACK},
         7000},
        {"channel before the thumb",
         [&](HWND d) { ft::ClickSliderChannel(d, id, false); },
         {TB_PAGEUP, TB_ENDTRACK},
         3000},
        {"drag",
         [&](HWND d) {
             ft::DragSlider(d, id, {6000, 6500, 7250});
         },
         {TB_THUMBTRACK, TB_THUMBTRACK, TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK},
         7250},
    };
    for (const auto& m : movements) {
        SCOPED_TRACE(m.name);
        // Each row starts again from 5000, and the record is cleared so that only the movement's
        // own notifications are compared.
        SendMessageW(slider, TBM_SETPOS, TRUE, 5000);
        ft::ProcessEvents();
        dialog.scrolls.clear();
        m.act(dialog.m_hWnd);
        EXPECT_EQ(Codes(), m.codes);
        ASSERT_FALSE(dialog.scrolls.empty());
        // sliderPos was read inside the dialog's handler, so this shows that the slider had moved
        // before the notification was sent, not just afterwards.
        EXPECT_EQ(dialog.scrolls.back().sliderPos, m.finalPos);
        EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), m.finalPos);
        for (auto& s : dialog.scrolls) EXPECT_EQ(s.bar, slider);
    }
    // Each drag step arrives with its own position, in the message and in the slider.
    const int track[] = {6000, 6500, 7250, 7250};
    // The first four of the drag's five records are checked: three tracking steps, then the
    // thumb's release, which repeats 7250. The closing TB_ENDTRACK is left out.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dialog.scrolls[i].pos, static_cast<UINT>(track[i]));
        EXPECT_EQ(dialog.scrolls[i].sliderPos, track[i]);
    }
}

TEST_F(SliderScroll, RealMouseDragTracksThenReleases) {
    ft::MouseDragSlider(dialog.m_hWnd, ScrollDialog::kSlider, 100000);  // far past the end
    std::vector<UINT> codes = Codes();
    // The least accepted is one tracking step, the release and the end. How many steps a real drag
    // produces is not fixed, so only the last two codes are matched by place.
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[codes.size() - 2], TB_THUMBPOSITION);
    EXPECT_EQ(codes.back(), TB_ENDTRACK);
    // Writing the bound as i + 2 avoids subtracting from an unsigned size; with five codes it
    // checks indexes 0 to 2.
    for (std::size_t i = 0; i + 2 < codes.size(); ++i) EXPECT_EQ(codes[i], TB_THUMBTRACK);
    // The drag aims at 100000, so ending at 10000 shows that the slider stops at its maximum.
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 10000);
    EXPECT_EQ(dialog.scrolls.back().sliderPos, 10000);
}

}  // namespace
