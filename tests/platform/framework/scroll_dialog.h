// A dialog on the player template that records every WM_HSCROLL with the slider's position
// at the moment it arrives.
#pragma once

#include <vector>

#include "platform/framework/framework.h"

class ScrollDialog : public CDialog {
  public:
    static constexpr int kSlider = 1005;
    struct Scroll {
        UINT code;
        UINT pos;
        int sliderPos;
        HWND bar;
    };

    ScrollDialog() : CDialog(102) {}
    std::vector<Scroll> scrolls;
    CSliderCtrl slider;

  protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_Control(pDX, kSlider, slider);
    }
    void OnHScroll(UINT code, UINT pos, CScrollBar* bar) {
        scrolls.push_back({code, pos, static_cast<int>(slider.SendMessage(TBM_GETPOS)),
                           bar ? bar->m_hWnd : nullptr});
        CWnd::OnHScroll(code, pos, bar);
    }

    DECLARE_MESSAGE_MAP()
};

inline BEGIN_MESSAGE_MAP(ScrollDialog, CDialog) ON_WM_HSCROLL() END_MESSAGE_MAP()
