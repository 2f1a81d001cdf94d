// The Qt widgets behind dialogs and sliders. Each Qt signal or event becomes one platform
// message here.
#pragma once

#include <QDialog>
#include <QSlider>
#include <memory>

#include "platform/framework/internal.h"

namespace framework::detail {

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

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void sliderChange(SliderChange change) override;

  private:
    void step(UINT code, LONG target);
    QRect handleRect() const;
    Window* m_window;
    bool m_channelPressed = false;
    QRect m_drawnHandle;  // where the thumb was when a repaint was last asked for
    int m_paints = 0;
};

}  // namespace framework::detail
