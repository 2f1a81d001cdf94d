// The pictures at 2x scale and in a dark palette: the About box's icon and the window's icon in
// crisp pixel squares of the program's icon (as the icon theme's large sizes are), and a
// slider whose thumb and groove stand out from a dark window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/framework/internal.h"
#include "platform/framework/testing/framework_testing.h"
#include "res/resource.h"
#include "ui/PlayerDialog.h"

namespace ft = framework::testing;

namespace {

// Before the application exists: Qt reads it once.
const bool kScaled = [] { return setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();

QImage IconResource() {
    HICON icon = LoadIconW(AfxFindResourceHandle(MAKEINTRESOURCEW(IDI_MAIN), RT_GROUP_ICON),
                           MAKEINTRESOURCEW(IDI_MAIN));
    return icon ? icon->big : QImage();
}

// Each pixel of `shown` is the resource's pixel under it: a square of `scale` per pixel.
void ExpectPixelSquares(const QImage& shown, const QImage& icon, int scale) {
    ASSERT_EQ(shown.size(), icon.size() * scale);
    QImage a = shown.convertToFormat(QImage::Format_ARGB32);
    int wrong = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != icon.pixel(x / scale, y / scale)) ++wrong;
    EXPECT_EQ(wrong, 0) << "pixels that are not the icon's own, drawn large";
}

TEST(DialogPictures, TheAboutBoxAndTheWindowShowTheIconInPixelSquaresAt2x) {
    ASSERT_TRUE(kScaled);
    ft::EnsureApplication();
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 2.0);
    const QImage icon = IconResource();
    ASSERT_FALSE(icon.isNull());
    PlayerDialog player;
    ASSERT_TRUE(ft::StartDialog(player));
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Brevitone")) window = w;
    ASSERT_NE(window, nullptr);
    QPixmap titleBar = window->windowIcon().pixmap(QSize(32, 32), 2.0);
    ExpectPixelSquares(titleBar.toImage(), icon, 2);

    bool ran = false;
    ft::OnNextModalLoop([&](CDialog& about) {
        ran = true;
        QLabel* shown = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != window)
                for (QLabel* l : w->findChildren<QLabel*>())
                    if (!l->pixmap().isNull()) shown = l;
        ASSERT_NE(shown, nullptr);
        EXPECT_DOUBLE_EQ(shown->pixmap().devicePixelRatio(), 2.0);
        ExpectPixelSquares(shown->pixmap().toImage(), icon, 2);
        ft::PressKey(about.m_hWnd, ft::Key::Enter);
    });
    ASSERT_TRUE(ft::ChooseSystemMenuEntry(player.m_hWnd, IDM_ABOUT));
    ASSERT_TRUE(ft::ProcessEventsUntil([&] { return ran; }));
    ft::FinishDialog(player);
}

double Luminance(QColor c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The contrast ratio of two colours (1 to 21), as accessibility guidelines measure it.
double Contrast(QColor a, QColor b) {
    double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// The strongest contrast with `against` among the pixels of `area`: an edge or a fill that
// stands out anywhere in it.
double StrongestContrast(const QImage& image, QRect area, QColor against) {
    double best = 1;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, Contrast(image.pixelColor(x, y), against));
    return best;
}

TEST(DialogPictures, InADarkPaletteTheSlidersThumbAndGrooveStandOut) {
    ft::EnsureApplication();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette before = QApplication::palette();
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35);
    for (auto role : {QPalette::Window, QPalette::Button}) dark.setColor(role, window);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        dark.setColor(role, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    QApplication::setPalette(dark);

    PlayerDialog player;
    ASSERT_TRUE(ft::StartDialog(player));
    QSlider* slider = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Brevitone"))
            slider = w->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    slider->setRange(0, 100);
    slider->setValue(50);
    ft::ProcessEvents();
    const qreal ratio = slider->devicePixelRatioF();
    const QImage shot = slider->grab().toImage();
    auto device = [ratio](QRect r) {
        return QRect((QPointF(r.topLeft()) * ratio).toPoint(), (QSizeF(r.size()) * ratio).toSize());
    };
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = Qt::Horizontal;
    opt.minimum = 0;
    opt.maximum = 100;
    opt.sliderPosition = opt.sliderValue = 50;
    const QRect thumb =
        slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
    // The groove past the thumb: the part the highlight does not fill.
    QRect groove(thumb.right() + 4, 0, slider->width() - thumb.right() - 8, slider->height());
    // Non-text contrast: at least 3 to 1 against the window.
    EXPECT_GE(StrongestContrast(shot, device(thumb.adjusted(2, 2, -2, -2)), window), 3.0);
    EXPECT_GE(StrongestContrast(shot, device(groove), window), 3.0);
    ft::FinishDialog(player);
    QApplication::setPalette(before);
}

}  // namespace
