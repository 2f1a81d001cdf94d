// The Qt widgets behind dialogs and sliders, and the connections of push buttons and menu
// entries. Each Qt signal or event a window receives becomes one platform message here (the
// application's Alt+Space key filter, which belongs to the application object, is in app.cpp).
#pragma once

#include <QDialog>
#include <QSlider>
#include <functional>
#include <memory>

#include "platform/framework/internal.h"

class QAction;
class QPushButton;

namespace framework::detail {

// A click on the push button: WM_COMMAND BN_CLICKED with its id to the dialog.
void ConnectPushButton(QPushButton* button, HWND dialog, HWND buttonHandle, int id);
// A menu entry chosen: WM_SYSCOMMAND with its id to the window, once the menu has closed.
void ConnectSystemCommand(QAction* action, QWidget* context, HWND window, UINT_PTR id,
                          LPARAM lParam);
// A dialog's native window destroyed by someone else (a client killing it, a crashed
// compositor's clean-up): WM_SYSCOMMAND SC_CLOSE, so the program ends as by the close box.
void WatchForeignWindowDestruction();

class DialogWidget : public QDialog {
  public:
    DialogWidget(Window* window, QWidget* parent);
    Window* window() const { return m_window; }
    void finish(int result);  // ends the Qt dialog on EndDialog

  protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    Window* m_window;
};

class SliderWidget : public QSlider {
  public:
    SliderWidget(Window* window, QWidget* parent);
    // A user movement: the state takes the widget's position, then the dialog gets WM_HSCROLL.
    void notify(UINT code);
    int paints() const { return m_paints; }
    // What a screen reader says for a position (the slider's description); none by default.
    void setSpokenPosition(std::function<QString(int position)> spoken);
    // A position set through accessibility: as the release of a drag there.
    void accessibleSeek(int position);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void sliderChange(SliderChange change) override;
    void changeEvent(QEvent* event) override;

  private:
    void step(UINT code, LONG target);
    void hold(bool held);  // the user presses or lets go of the thumb
    QRect handleRect() const;
    void speakSoon();
    void readablePalette();
    bool m_paletteOwn = false;  // the palette is being set here
    std::function<QString(int)> m_spoken;
    bool m_speakPending = false;
    Window* m_window;
    bool m_channelPressed = false;
    QRect m_drawnHandle;  // where the thumb was when a repaint was last asked for
    int m_paints = 0;
};

}  // namespace framework::detail
