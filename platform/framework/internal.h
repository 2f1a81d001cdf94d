// Inside the framework: the state behind each handle and the Qt widgets that show it.
// Window-thread-only fields are marked; everything else is guarded as noted.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/automation.h"
#include "platform/framework/framework.h"
#include "platform/framework/resource_data.h"

struct HMENU__ {
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::u16string text;
    };
    std::vector<Item> items;  // window thread
    CMenu wrapper;
};

struct HICON__ {
    QImage big;    // 32 x 32
    QImage small;  // 16 x 16
};

struct HDC__ {
    QPainter* painter = nullptr;
    QImage image;  // target when painting outside a paint event
    std::unique_ptr<QPainter> own;
};

namespace framework::detail {

enum class Kind { Dialog, Button, Edit, Slider, Static, StaticIcon };

// Range, position and page of a slider: read and set from any thread under `lock`, so the
// slider messages never wait for the window thread.
struct SliderState {
    std::mutex lock;
    std::atomic<bool> syncPending{false};
    LONG min = 0;
    LONG max = 100;
    LONG pos = 0;
    LONG page = 20;
    LONG line = 1;
    // While the user holds the thumb, and from a notification until its handler has read the
    // position, the position is the user's: a TBM_SETPOS from another thread (a timer's) leaves
    // it, so the handler reads where the user put the thumb and a drag is not moved under the
    // pointer.
    bool held = false;
    bool unread = false;
};

struct Window {
    HWND handle() const;
    HWND m_handle = nullptr;  // set once by Register

    Kind kind = Kind::Dialog;
    int id = 0;
    DWORD style = 0;
    const DialogTemplate* dialogTemplate = nullptr;  // dialogs only

    // Window thread only from here on.
    CWnd* object = nullptr;     // the attached program object, if any
    CWnd wrapper;               // stands for the window when no object is attached
    CScrollBar scrollBar;       // the window as WM_HSCROLL passes it
    QWidget* widget = nullptr;  // owned by the dialog's Qt window
    Window* parent = nullptr;
    std::vector<std::shared_ptr<Window>> children;  // template order
    std::unique_ptr<HMENU__> systemMenu;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    int baseUnitX = 0;
    int baseUnitY = 0;
    std::optional<int> endResult;
    bool inModalLoop = false;
    bool ending = false;

    SliderState slider;
};

// Live windows by handle. A destroyed window is gone from here, so messages to it do nothing.
std::shared_ptr<Window> Find(HWND handle);
std::shared_ptr<Window> Register(Kind kind);
std::shared_ptr<Window> FindByObject(const CWnd* object);
void Unregister(HWND handle);

// Runs `task` on the window thread (now, when called there; else queued).
void RunOnWindowThread(std::function<void()> task);
bool OnWindowThread();
// Runs queued cross-thread tasks (window thread).
void DrainTasks();

// Creates the application on first use (offscreen when no display is configured by the caller).
void EnsureApplication();

// Builds the dialog's Qt window from its template; the window is registered and attached.
std::shared_ptr<Window> CreateDialogWindow(CDialog* dialog);
void DestroyDialogWindow(CDialog* dialog);
// Processing of messages no handler took.
LRESULT DefaultProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam);
// Message to the window's program object (or its default processing), on the window thread.
LRESULT Deliver(Window& window, UINT message, WPARAM wParam, LPARAM lParam);

// Brings the slider widget in line with its state (window thread).
void SyncSlider(Window& slider);
void RequestSliderSync(const std::shared_ptr<Window>& slider);

void ShowSystemMenu(Window& dialog, QPoint globalPos, bool byMouse);
HMENU__* SystemMenuOf(Window& window);

const DialogTemplate* FindDialogTemplate(UINT id);
const IconGroup* FindIconGroup(UINT id);
QImage IconImageToQImage(const IconImage& image);
// The icon at every scale a screen may ask for: its images with each pixel drawn as a square
// of 2 to 4 pixels, as the icon theme's large sizes are, never a blurred upscale.
void AddScaledIcon(QIcon& to, HICON icon);
// The 32-pixel image for a widget, in that widget's screen's pixels.
QPixmap IconPixmap(HICON icon, const QWidget* widget);
QFont TemplateFont(const DialogTemplate& t);
QString ToQString(const std::u16string& s);
std::u16string FromQString(const QString& s);

// Paint target of the dialog's running paint event, if any (window thread).
QPainter*& CurrentPaintPainter();

}  // namespace framework::detail
