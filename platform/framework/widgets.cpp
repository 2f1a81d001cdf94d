#include "platform/framework/widgets.h"

#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include <xcb/xproto.h>

#include "platform/kernel/foreground_window.h"

namespace framework::detail {

void ConnectPushButton(QPushButton* button, HWND dialog, HWND buttonHandle, int id) {
    QObject::connect(button, &QPushButton::clicked, button, [dialog, buttonHandle, id] {
        if (auto d = Find(dialog))
            Deliver(*d, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                    reinterpret_cast<LPARAM>(buttonHandle));
    });
}

void ConnectSystemCommand(QAction* action, QWidget* context, HWND window, UINT_PTR id,
                          LPARAM lParam) {
    // Sent once the popup is gone, so a command that opens a modal dialog runs outside the
    // menu's own event handling.
    QObject::connect(action, &QAction::triggered, context, [window, id, lParam] {
        QTimer::singleShot(0, [window, id, lParam] {
            SendMessageW(window, WM_SYSCOMMAND, static_cast<WPARAM>(id), lParam);
        });
    });
}

namespace {

// X11 only: a DestroyNotify for a dialog's own window that this program did not ask for, as Qt
// hands xcb's events over.
class ForeignDestruction : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_DESTROY_NOTIFY) return false;  // sent or not
        const xcb_window_t window =
            reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<DialogWidget*>(top);
            if (!dialog || dialog->internalWinId() != window) continue;
            // Our own destruction goes through DestroyDialogWindow, which deletes the widget
            // first: a live widget whose window is gone was destroyed from outside.
            HWND handle = dialog->window()->handle();
            QTimer::singleShot(0, qApp, [handle] {
                if (auto w = Find(handle); w && !w->ending) Deliver(*w, WM_SYSCOMMAND, SC_CLOSE, 0);
            });
        }
        return false;
    }
};

}  // namespace

void WatchForeignWindowDestruction() {
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    // Owned by the application, so it goes when the application does.
    auto* filter = new ForeignDestruction;
    qApp->installNativeEventFilter(filter);
    QObject::connect(qApp, &QObject::destroyed, [filter] { delete filter; });
}

DialogWidget::DialogWidget(Window* window, QWidget* parent) : QDialog(parent), m_window(window) {}

void DialogWidget::finish(int result) {
    m_window->ending = true;
    done(result);
}

// Escape: the dialog's IDCANCEL command.
void DialogWidget::reject() {
    if (m_window->ending) {
        QDialog::reject();
        return;
    }
    Deliver(*m_window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

// The close box is a system command; its default processing ends in IDCANCEL.
void DialogWidget::closeEvent(QCloseEvent* event) {
    if (m_window->ending) {
        event->accept();
        return;
    }
    event->ignore();
    Deliver(*m_window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWidget::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    QPainter* saved = CurrentPaintPainter();
    CurrentPaintPainter() = &painter;
    Deliver(*m_window, WM_PAINT, 0, 0);
    CurrentPaintPainter() = saved;
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event) {
    ShowSystemMenu(*m_window, event->globalPos(), true);
    event->accept();
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        Deliver(*m_window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
        return;
    }
    QDialog::keyPressEvent(event);
}

void DialogWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        kernel::SetForegroundWindowHandle(m_window->handle());
    QDialog::changeEvent(event);
}

namespace {

// The slider as a screen reader sees it: its value is the slider's position, and a value set
// through accessibility seeks as a drag released there does (Qt's own only moves the thumb).
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit SliderAccessible(SliderWidget* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        // Qt's bridge has no value text: the spoken position is the description, and the value
        // text where a bridge asks for one.
        if (t == QAccessible::Value) return slider()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return slider()->sliderPosition(); }
    void setCurrentValue(const QVariant& value) override {
        slider()->accessibleSeek(value.toInt());
    }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

  private:
    SliderWidget* slider() const { return static_cast<SliderWidget*>(widget()); }
};

QAccessibleInterface* SliderAccessibility(const QString&, QObject* object) {
    if (auto* slider = dynamic_cast<SliderWidget*>(object)) return new SliderAccessible(slider);
    return nullptr;
}

}  // namespace

SliderWidget::SliderWidget(Window* window, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), m_window(window) {
    static bool factory = false;
    if (!factory) {
        factory = true;
        QAccessible::installFactory(SliderAccessibility);
    }
    setTracking(true);
    readablePalette();
    // Opaque: a moving thumb then repaints the slider alone, not the dialog beneath it too.
    setAutoFillBackground(true);
    connect(this, &QSlider::sliderPressed, this, [this] { hold(true); });
    connect(this, &QSlider::sliderMoved, this, [this](int) { notify(TB_THUMBTRACK); });
    connect(this, &QSlider::sliderReleased, this, [this] {
        notify(TB_THUMBPOSITION);
        notify(TB_ENDTRACK);
        hold(false);
    });
}

QRect SliderWidget::handleRect() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

namespace {
constexpr int kThumbMargin = 4;  // pixels
}  // namespace

// During playback the position moves every tick, but on a long file the thumb moves a pixel only
// every few seconds: a repaint that would draw the same pixels is most of the window thread's
// playback cost, so it is skipped.
void SliderWidget::sliderChange(SliderChange change) {
    speakSoon();
    QRect handle = handleRect();
    if (change == SliderValueChange && handle == m_drawnHandle) return;
    if (change == SliderValueChange && !m_drawnHandle.isNull()) {
        // Only the strip the thumb left and entered changes (with the groove's fill between
        // them); a margin covers styles that draw a shadow or glow around the thumb.
        const QRect strip = handle.united(m_drawnHandle);
        m_drawnHandle = handle;
        update(QRect(strip.left() - kThumbMargin, 0, strip.width() + 2 * kThumbMargin, height()));
        return;
    }
    m_drawnHandle = handle;
    QSlider::sliderChange(change);
}

// Styles draw the groove and the thumb from the button colour, a shade off the window's: in a
// dark palette both nearly vanish into the window. There the button colour is lifted well
// above the window's, so the thumb and the groove stand out as they do in a light palette.
void SliderWidget::readablePalette() {
    m_paletteOwn = true;
    setPalette(QPalette());  // the inherited one again, whatever it became
    const QPalette inherited = palette();
    const QColor window = inherited.color(QPalette::Window);
    if (window.lightness() < 128) {
        QPalette lifted = inherited;
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor base = inherited.color(group, QPalette::Window);
            lifted.setColor(group, QPalette::Button,
                            QColor::fromHsl(base.hslHue(), base.hslSaturation(),
                                            std::min(255, base.lightness() + 110)));
        }
        setPalette(lifted);
    }
    m_paletteOwn = false;
}

void SliderWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange && !m_paletteOwn) readablePalette();
    QSlider::changeEvent(event);
    // Disabled mid-drag: the thumb is let go without a release.
    if (!isSliderDown()) hold(false);
}

void SliderWidget::setSpokenPosition(std::function<QString(int)> spoken) {
    m_spoken = std::move(spoken);
    speakSoon();
}

// Once the change has been handled (the spoken text may read the player's state), and only
// while a screen reader listens.
void SliderWidget::speakSoon() {
    if (!m_spoken || m_speakPending || !QAccessible::isActive()) return;
    m_speakPending = true;
    QTimer::singleShot(0, this, [this] {
        m_speakPending = false;
        QString text = m_spoken ? m_spoken(sliderPosition()) : QString();
        if (text != accessibleDescription()) setAccessibleDescription(text);
    });
}

void SliderWidget::accessibleSeek(int position) {
    {
        QSignalBlocker block(this);
        setSliderPosition(std::clamp(position, minimum(), maximum()));
        setValue(sliderPosition());
    }
    notify(TB_THUMBPOSITION);
    notify(TB_ENDTRACK);
}

void SliderWidget::paintEvent(QPaintEvent* event) {
    ++m_paints;
    QSlider::paintEvent(event);
}

void SliderWidget::resizeEvent(QResizeEvent* event) {
    m_drawnHandle = QRect();  // the resize repaints all of it
    QSlider::resizeEvent(event);
}

void SliderWidget::hold(bool held) {
    std::lock_guard<std::mutex> g(m_window->slider.lock);
    m_window->slider.held = held;
    if (held) m_window->slider.pos = sliderPosition();  // as pressed, not a newer one undrawn
}

void SliderWidget::notify(UINT code) {
    SliderState& state = m_window->slider;
    LONG pos = sliderPosition();
    {
        std::lock_guard<std::mutex> g(state.lock);
        state.pos = pos;
        state.unread = true;
    }
    if (m_window->parent) {
        WORD thumb =
            (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(pos) : 0;
        Deliver(*m_window->parent, WM_HSCROLL, MAKEWPARAM(static_cast<WORD>(code), thumb),
                reinterpret_cast<LPARAM>(m_window->handle()));
    }
    std::lock_guard<std::mutex> g(state.lock);
    state.unread = false;
}

void SliderWidget::step(UINT code, LONG target) {
    {
        QSignalBlocker block(this);
        setSliderPosition(
            std::clamp(target, static_cast<LONG>(minimum()), static_cast<LONG>(maximum())));
        setValue(sliderPosition());
    }
    notify(code);
    if (!m_channelPressed) notify(TB_ENDTRACK);
}

// Keys as a horizontal trackbar takes them: left and up lower the position.
void SliderWidget::keyPressEvent(QKeyEvent* event) {
    LONG pos = sliderPosition();
    LONG line, page;
    {
        std::lock_guard<std::mutex> g(m_window->slider.lock);
        line = m_window->slider.line;
        page = m_window->slider.page;
    }
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            step(TB_LINEUP, pos - line);
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            step(TB_LINEDOWN, pos + line);
            break;
        case Qt::Key_PageUp:
            step(TB_PAGEUP, pos - page);
            break;
        case Qt::Key_PageDown:
            step(TB_PAGEDOWN, pos + page);
            break;
        case Qt::Key_Home:
            step(TB_TOP, minimum());
            break;
        case Qt::Key_End:
            step(TB_BOTTOM, maximum());
            break;
        default:
            event->ignore();
            return;
    }
    event->accept();
}

// A press on the thumb starts a drag (Qt's own handling); a press in the channel pages toward
// the click, and the release ends the tracking.
void SliderWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    if (handle.contains(event->position().toPoint())) {
        QSlider::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    LONG page;
    {
        std::lock_guard<std::mutex> g(m_window->slider.lock);
        page = m_window->slider.page;
    }
    m_channelPressed = true;
    if (event->position().x() < handle.center().x())
        step(TB_PAGEUP, sliderPosition() - page);
    else
        step(TB_PAGEDOWN, sliderPosition() + page);
    event->accept();
}

void SliderWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (m_channelPressed && event->button() == Qt::LeftButton) {
        m_channelPressed = false;
        notify(TB_ENDTRACK);
        event->accept();
        return;
    }
    QSlider::mouseReleaseEvent(event);
}

void SliderWidget::wheelEvent(QWheelEvent* event) {
    LONG line;
    {
        std::lock_guard<std::mutex> g(m_window->slider.lock);
        line = m_window->slider.line;
    }
    int delta = event->angleDelta().y();
    if (delta == 0) delta = event->angleDelta().x();
    if (delta > 0)
        step(TB_LINEUP, sliderPosition() - line);
    else if (delta < 0)
        step(TB_LINEDOWN, sliderPosition() + line);
    event->accept();
}

}  // namespace framework::detail
