/*
 * Lets tests drive the framework's dialogs through the Qt widgets behind them and read back what
 * those widgets show. One automation client, created on first use, holds the queued answers and
 * hooks that the framework consumes, and records what the framework reports until a test collects
 * it. The input functions look up a widget from the dialog's handle, mostly with a control id,
 * send it events or call it directly, and then usually run pending tasks and events so that the
 * effects are in place on return. Failing string loads work separately, by swapping the module's
 * resource table.
 */
#include "platform/framework/testing.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/framework/internal.h"
#include "platform/framework/widgets.h"
#include "platform/kernel/resources.h"

namespace framework::detail {
// Declared by hand here, so its parameters have to be kept in step with the definition; a mismatch
// shows up only when linking.
bool StartDialogWindow(CDialog* dialog);
}

namespace framework::testing {

using namespace framework::detail;

namespace {

// What the tests have queued and what they watch, as the framework's automation client.
class TestAutomation : public framework::Automation {
  public:
    // Hands the oldest queued hook to the loop that is starting. One hook serves one loop, and a
    // loop that finds the queue empty runs without any.
    void ModalLoopStarting(CDialog& dialog) override {
        if (onModal.empty()) return;
        // The hook leaves the queue before it runs, so a dialog that it opens itself takes the
        // next hook and not the same one again.
        auto hook = std::move(onModal.front());
        onModal.erase(onModal.begin());
        // Runs once the loop has started.
        auto w = Find(dialog.m_hWnd);
        // The widget is the timer's context object: if it is destroyed first, Qt drops the call
        // and the captured dialog reference is not used. The hook is captured by value because the
        // local one is gone by then.
        QTimer::singleShot(0, w->widget, [&dialog, hook] { hook(dialog); });
    }
    void DefaultProcessing(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (defaultObserver) defaultObserver(window, message, wParam, lParam);
    }
    // Keeps the dc as an identity to compare. CPaintDC deletes its HDC when it is destroyed, so a
    // record read later must not be dereferenced.
    void IconDrawn(HDC dc, int x, int y, HICON icon) override {
        drawnIcons.push_back({dc, x, y, icon});
    }
    void HelpRequested() override { ++helpCommands; }
    // Any thread: a timer procedure may report a failure.
    bool AnswerMessageBox(const std::u16string& text, UINT type, int& result) override {
        // Guards the list of boxes alone; the other members have no lock and belong to the thread
        // that runs the dialogs.
        std::lock_guard lock(messageLock);
        messageBoxes.push_back({text, type});
        // The answer is IDOK whatever buttons `type` asks for, so code under test that offers Yes
        // and No gets neither.
        result = IDOK;
        return true;
    }
    // Two levels of answer: false means nothing was queued, while true with an empty `path` means
    // that the test queued a cancel. Answers are used up in the order they were queued.
    bool AnswerFileDialog(std::optional<std::u16string>& path) override {
        if (fileAnswers.empty()) return false;
        path = fileAnswers.front();
        fileAnswers.erase(fileAnswers.begin());
        return true;
    }

    std::vector<std::function<void(CDialog&)>> onModal;
    std::vector<std::optional<std::u16string>> fileAnswers;
    MessageObserver defaultObserver;
    std::vector<DrawnIcon> drawnIcons;
    std::mutex messageLock;
    std::vector<MessageBoxShown> messageBoxes;  // under messageLock
    int helpCommands = 0;
};

// Installed on first use, so answers queued before anything else still reach the dialogs.
// Never destroyed: windows may still report to it while the process ends.
TestAutomation& Hooks() {
    // A function-local static is initialised once even if threads race here, and the client is
    // installed before a caller gets to use it.
    static TestAutomation* hooks = [] {
        auto* h = new TestAutomation;
        framework::SetAutomation(h);
        return h;
    }();
    return *hooks;
}

// Strings made to fail are left out of a copy of the module's resource table.
struct StringFailures {
    // A span, so it does not own the entries: the table it was taken from has to outlive it.
    std::span<const kernel::ModuleResource> original;
    std::vector<UINT> failing;
    // Every copy installed so far: handles found in one stay valid to compare.
    std::deque<std::vector<kernel::ModuleResource>> copies;
};

// Never destroyed: the table in use may be one of its copies until the process ends.
StringFailures& Failures() {
    static auto* failures = new StringFailures;
    return *failures;
}

// Goes from id to handle to window record. Callers have to allow for null when the dialog has no
// such control.
std::shared_ptr<Window> Child(HWND dialog, int id) { return Find(::GetDlgItem(dialog, id)); }

QWidget* WidgetOf(HWND handle) {
    auto w = Find(handle);
    return w ? w->widget : nullptr;
}

// sendEvent delivers at once, without the window having to be active on the desktop. A key press
// that the target ignores is passed on by Qt to its parent widgets.
void SendKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    if (!target) return;
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(target, &release);
}

// `button` is the one that caused the event and `buttons` are those held after it: a press passes
// left and left, a move none and left, a release left and none.
void SendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QPointF local(pos);
    QPointF global(target->mapToGlobal(pos));
    QMouseEvent e(type, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// A menu that was shown before may still be a hidden child of the dialog, so the name alone is not
// enough and visibility decides.
QMenu* ShownMenu(QWidget* dialog) {
    if (!dialog) return nullptr;
    for (QMenu* m : dialog->findChildren<QMenu*>(QStringLiteral("systemMenu")))
        if (m->isVisible()) return m;
    return nullptr;
}

// Widgets that are not a button, edit or label, such as a slider, fall through to their window
// title. A missing control gives an empty text.
std::u16string TextOf(const Window* c) {
    if (!c || !c->widget) return u"";
    if (auto* b = qobject_cast<QAbstractButton*>(c->widget)) return FromQString(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(c->widget)) return FromQString(e->text());
    if (auto* l = qobject_cast<QLabel*>(c->widget)) return FromQString(l->text());
    return FromQString(c->widget->windowTitle());
}

// The switch has no default, so a compiler can warn when a new Kind is not handled; such a value
// would give an empty name.
std::string KindName(Kind k) {
    switch (k) {
        case Kind::Button:
            return "button";
        case Kind::Edit:
            return "edit";
        case Kind::Slider:
            return "slider";
        case Kind::Static:
            return "static";
        case Kind::StaticIcon:
            return "icon";
        case Kind::Dialog:
            return "dialog";
    }
    return "";
}

}  // namespace

void EnsureApplication() {
    // The qualified name is needed: unqualified, the call would find this very function first and
    // recurse without end.
    framework::detail::EnsureApplication();
    Hooks();
}

// Tasks are drained on both sides of the Qt pass, since events handled in it may queue more. This
// is one round and not a wait until idle; use ProcessEventsUntil for work that takes several
// rounds or another thread.
void ProcessEvents() {
    EnsureApplication();
    DrainTasks();
    QApplication::processEvents(QEventLoop::AllEvents);
    QApplication::sendPostedEvents();
    DrainTasks();
}

// The condition is tested before the clock, so a result reached in the last round still counts,
// and one that already holds succeeds without processing anything. The limit is checked between
// rounds and cannot interrupt one that blocks.
bool ProcessEventsUntil(const std::function<bool()>& done, int watchdogMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > watchdogMs) return false;
        ProcessEvents();
        QThread::yieldCurrentThread();
    }
    return true;
}

// Creates the dialog without entering a modal loop, so the test keeps control and ends it with
// FinishDialog. The result is taken before events run, so a dialog that closes itself during them
// still reports true.
bool StartDialog(CDialog& dialog) {
    EnsureApplication();
    bool ok = StartDialogWindow(&dialog);
    ProcessEvents();
    return ok;
}

// Empty both while the dialog is still running and when its window is not found, so read the
// result before FinishDialog.
std::optional<int> DialogResult(const CDialog& dialog) {
    auto w = Find(dialog.m_hWnd);
    return w ? w->endResult : std::nullopt;
}

void FinishDialog(CDialog& dialog) { DestroyDialogWindow(&dialog); }

void OnNextModalLoop(std::function<void(CDialog&)> hook) {
    Hooks().onModal.push_back(std::move(hook));
}

void ClearModalLoopHooks() { Hooks().onModal.clear(); }

// Reads the widget itself and not the framework's messages. -1 stands for no such slider, which is
// ambiguous if the range goes below zero.
int SliderShownPosition(HWND dialog, int controlId) {
    auto c = Child(dialog, controlId);
    auto* s = c ? dynamic_cast<SliderWidget*>(c->widget) : nullptr;
    return s ? s->value() : -1;
}

int SliderPaintCount(HWND dialog, int controlId) {
    auto c = Child(dialog, controlId);
    auto* s = c ? dynamic_cast<SliderWidget*>(c->widget) : nullptr;
    return s ? s->paints() : -1;
}

// An active modal widget comes first, as it blocks the windows behind it. If there is none, or it
// is not one of the framework's dialogs, the active window is tried.
HWND TopDialog() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* d = dynamic_cast<DialogWidget*>(modal)) return d->window()->handle();
    if (auto* d = dynamic_cast<DialogWidget*>(QApplication::activeWindow()))
        return d->window()->handle();
    return nullptr;
}

// AltSpace yields just the space key; PressKey adds the Alt modifier.
static Qt::Key QtKey(Key key) {
    switch (key) {
        case Key::Enter:
            return Qt::Key_Return;
        case Key::Escape:
            return Qt::Key_Escape;
        case Key::AltSpace:
            return Qt::Key_Space;
        case Key::F1:
            return Qt::Key_F1;
        case Key::Tab:
            return Qt::Key_Tab;
        case Key::Left:
            return Qt::Key_Left;
        case Key::Right:
            return Qt::Key_Right;
        case Key::Up:
            return Qt::Key_Up;
        case Key::Down:
            return Qt::Key_Down;
        case Key::PageUp:
            return Qt::Key_PageUp;
        case Key::PageDown:
            return Qt::Key_PageDown;
        case Key::Home:
            return Qt::Key_Home;
        case Key::End:
            return Qt::Key_End;
    }
    return Qt::Key_unknown;
}

// The key goes to the dialog's focus widget, which Qt remembers even while the window is inactive,
// or to the dialog itself when no child has focus.
void PressKey(HWND dialog, Key key) {
    QWidget* d = WidgetOf(dialog);
    if (!d) return;
    QWidget* target = d->focusWidget() ? d->focusWidget() : d;
    SendKey(target, QtKey(key), key == Key::AltSpace ? Qt::AltModifier : Qt::NoModifier);
    ProcessEvents();
}

// If the control is not found the focus stays where it was, and the key goes there.
void PressKeyOn(HWND dialog, int controlId, Key key) {
    SetFocus(dialog, controlId);
    PressKey(dialog, key);
}

// Qt buttons report a click when the release falls inside them, hence both events at the centre. A
// disabled button swallows them, so nothing is clicked, as for a user.
void ClickButton(HWND dialog, int controlId) {
    auto c = Child(dialog, controlId);
    auto* b = c ? qobject_cast<QAbstractButton*>(c->widget) : nullptr;
    if (!b) return;
    QPoint centre = b->rect().center();
    SendMouse(b, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    SendMouse(b, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    ProcessEvents();
}

// close() sends a close event as the title bar's button does, so the dialog's own handling decides
// whether it goes away.
void ClickCloseBox(HWND dialog) {
    if (QWidget* d = WidgetOf(dialog)) d->close();
    ProcessEvents();
}

// Sends just the context menu event, with no mouse press before it. The point is in the dialog's
// own coordinates.
void RightClick(HWND dialog, int x, int y) {
    QWidget* d = WidgetOf(dialog);
    if (!d) return;
    QPoint p(x, y);
    QContextMenuEvent e(QContextMenuEvent::Mouse, p, d->mapToGlobal(p));
    QApplication::sendEvent(d, &e);
    ProcessEvents();
}

void SetFocus(HWND dialog, int controlId) {
    if (auto c = Child(dialog, controlId); c && c->widget)
        c->widget->setFocus(Qt::OtherFocusReason);
    ProcessEvents();
}

// 0 means that no control has the focus, or that the focused widget is not one of the dialog's
// controls.
int FocusedControlId(HWND dialog) {
    auto w = Find(dialog);
    if (!w || !w->widget) return 0;
    QWidget* f = w->widget->focusWidget();
    for (auto& c : w->children)
        if (c->widget && c->widget == f) return c->id;
    return 0;
}

// The moves have to lie between the two setSliderDown calls: while the slider is down Qt treats a
// new position as dragging and emits sliderMoved. `held` runs before the release, and no events
// are processed between the moves unless it does so itself.
void DragSlider(HWND dialog, int controlId, const std::vector<int>& positions,
                const std::function<void()>& held) {
    auto c = Child(dialog, controlId);
    auto* s = c ? dynamic_cast<SliderWidget*>(c->widget) : nullptr;
    if (!s) return;
    s->setFocus(Qt::MouseFocusReason);
    s->setSliderDown(true);
    for (int p : positions) s->setSliderPosition(p);
    if (held) held();
    s->setSliderDown(false);
    ProcessEvents();
}

// Where the slider's thumb is drawn, in the slider's own coordinates.
static QRect HandleRect(const QSlider* s) {
    // The option is filled by hand because QSlider's initStyleOption is protected. The style
    // places the thumb by these fields, so a missing range or position would give a wrong
    // rectangle.
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.subControls = QStyle::SC_All;
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
}

void MouseDragSlider(HWND dialog, int controlId, int toX) {
    auto c = Child(dialog, controlId);
    auto* s = c ? dynamic_cast<SliderWidget*>(c->widget) : nullptr;
    if (!s) return;
    const QRect handle = HandleRect(s);
    QPoint from = handle.center();
    SendMouse(s, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    const int steps = 4;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing spreads short drags evenly: from 20 to 100 the moves go to
        // 40, 60, 80 and 100, and over a distance of 3 the offsets are 0, 1, 2 and 3.
        QPoint p(from.x() + (toX - from.x()) * i / steps, from.y());
        SendMouse(s, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    }
    SendMouse(s, QEvent::MouseButtonRelease, QPoint(toX, from.y()), Qt::LeftButton, Qt::NoButton);
    ProcessEvents();
}

void ClickSliderChannel(HWND dialog, int controlId, bool afterThumb) {
    auto c = Child(dialog, controlId);
    auto* s = c ? dynamic_cast<SliderWidget*>(c->widget) : nullptr;
    if (!s) return;
    const QRect handle = HandleRect(s);
    // Halfway between the thumb and the end of the widget: with a thumb from 20 to 29 in a width
    // of 200, x is 114 after it and 10 before it. There must be free channel on that side; with
    // the thumb at 0, x is 0 and the click lands on the thumb.
    int x = afterThumb ? (handle.right() + s->width()) / 2 : handle.left() / 2;
    QPoint p(x, handle.center().y());
    SendMouse(s, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    SendMouse(s, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    ProcessEvents();
}

// `angleDelta` is in eighths of a degree, as Qt counts it: 120 is one notch of a common wheel, and
// positive turns away from the user.
void WheelSlider(HWND dialog, int controlId, int angleDelta) {
    auto c = Child(dialog, controlId);
    auto* s = c ? dynamic_cast<SliderWidget*>(c->widget) : nullptr;
    if (!s) return;
    const QPointF at(s->rect().center());
    QWheelEvent e(at, s->mapToGlobal(at), QPoint(), QPoint(0, angleDelta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(s, &e);
    ProcessEvents();
}

void QueueFileDialogAnswer(const std::u16string& path) { Hooks().fileAnswers.push_back(path); }
void QueueFileDialogCancel() { Hooks().fileAnswers.push_back(std::nullopt); }

std::vector<ControlInfo> Controls(HWND dialog) {
    std::vector<ControlInfo> out;
    auto w = Find(dialog);
    if (!w) return out;
    for (auto& c : w->children) {
        // Starts with an empty rectangle and cleared flags, so a control without a widget is still
        // listed.
        ControlInfo info{c->id, KindName(c->kind), TextOf(c.get()), {0, 0, 0, 0}, false, false,
                         false};
        if (QWidget* q = c->widget) {
            QRect g = q->geometry();
            // RECT's right and bottom are exclusive, while QRect::right() is the last pixel
            // inside: left 10 and width 50 must give 60, not 59.
            info.rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
            info.visible = q->isVisible();
            if (auto* b = qobject_cast<QPushButton*>(q)) info.isDefault = b->isDefault();
            if (auto* l = qobject_cast<QLabel*>(q)) info.hasPixmap = !l->pixmap().isNull();
        }
        out.push_back(info);
    }
    return out;
}

std::u16string ControlText(HWND dialog, int controlId) {
    return TextOf(Child(dialog, controlId).get());
}

// Walks Qt's focus chain, a ring, once round from the first control that accepts Tab. The ring
// also holds widgets that are not controls, which are skipped, and the limit of 64 entries bounds
// the result.
std::vector<int> TabOrder(HWND dialog) {
    std::vector<int> out;
    auto w = Find(dialog);
    if (!w) return out;
    auto idOf = [&](QWidget* q) {
        for (auto& c : w->children)
            if (c->widget == q) return c->id;
        // A control whose own id is -1 looks the same as a foreign widget and is left out of the
        // order too.
        return -1;
    };
    QWidget* first = nullptr;
    for (auto& c : w->children)
        if (c->widget && (c->widget->focusPolicy() & Qt::TabFocus)) {
            first = c->widget;
            break;
        }
    if (!first) return out;
    QWidget* q = first;
    do {
        // isVisibleTo asks whether the control would show if the dialog did, so the order can also
        // be read while the dialog is hidden.
        if ((q->focusPolicy() & Qt::TabFocus) && idOf(q) != -1 && q->isVisibleTo(w->widget))
            out.push_back(idOf(q));
        q = q->nextInFocusChain();
    } while (q && q != first && out.size() < 64);
    return out;
}

std::u16string WindowCaption(HWND dialog) {
    QWidget* d = WidgetOf(dialog);
    return d ? FromQString(d->windowTitle()) : u"";
}

std::string FontFamily(HWND dialog) {
    QWidget* d = WidgetOf(dialog);
    // QFontInfo names the family that font matching really chose; the QFont alone would repeat the
    // one requested.
    return d ? QFontInfo(d->font()).family().toStdString() : "";
}

bool FontCoversText(HWND dialog, const std::u16string& text) {
    QWidget* d = WidgetOf(dialog);
    if (!d) return false;
    QFontMetrics fm(d->font());
    // Converted to UCS-4 so that a surrogate pair is tested as one character and not as two
    // halves.
    for (char32_t c : ToQString(text).toUcs4())
        if (c != u' ' && !fm.inFontUcs4(c)) return false;
    return true;
}

// Zeros stand for an unknown dialog, so check before dividing by them.
BaseUnits DialogBaseUnits(HWND dialog) {
    auto w = Find(dialog);
    return w ? BaseUnits{w->baseUnitX, w->baseUnitY} : BaseUnits{0, 0};
}

bool IsVisible(HWND dialog) {
    QWidget* d = WidgetOf(dialog);
    return d && d->isVisible();
}

bool IsModal(HWND dialog) {
    QWidget* d = WidgetOf(dialog);
    return d && d->isModal();
}

HWND OwnerOf(HWND dialog) {
    QWidget* d = WidgetOf(dialog);
    if (!d) return nullptr;
    auto* owner = dynamic_cast<DialogWidget*>(d->parentWidget());
    return owner ? owner->window()->handle() : nullptr;
}

bool HasWindowIcon(HWND dialog) {
    QWidget* d = WidgetOf(dialog);
    // An icon object can be non-null and still have no image to offer, hence the test of its
    // sizes.
    return d && !d->windowIcon().isNull() && !d->windowIcon().availableSizes().isEmpty();
}

void SetClientSize(HWND dialog, int width, int height) {
    // Fixes the minimum and maximum along with the size, so the dialog cannot be resized
    // afterwards. The window frame is not counted.
    if (QWidget* d = WidgetOf(dialog)) d->setFixedSize(width, height);
}

// Reads the menu's data and not the QMenu, so it works whether or not the menu is on screen.
std::vector<MenuItem> SystemMenuItems(HWND dialog) {
    std::vector<MenuItem> out;
    auto w = Find(dialog);
    HMENU__* menu = w ? SystemMenuOf(*w) : nullptr;
    if (!menu) return out;
    for (auto& i : menu->items) out.push_back({i.flags, i.id, i.text});
    return out;
}

bool SystemMenuShown(HWND dialog) { return ShownMenu(WidgetOf(dialog)) != nullptr; }

// Uses the menu that is already open, or opens it with Alt+Space. Returns false for an unknown or
// disabled entry and then leaves the menu open. Work that the entry posts waits for the next
// ProcessEvents.
bool ChooseSystemMenuEntry(HWND dialog, UINT_PTR id) {
    QMenu* menu = ShownMenu(WidgetOf(dialog));
    if (!menu) {
        PressKey(dialog, Key::AltSpace);
        menu = ShownMenu(WidgetOf(dialog));
    }
    if (!menu) return false;
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator() && a->data().toULongLong() == id && a->isEnabled()) {
            a->trigger();
            menu->close();
            return true;
        }
    }
    return false;
}

void FailStringLoad(UINT id, bool fail) {
    StringFailures& f = Failures();
    // Captured while no string is failing, because later the installed table is a filtered copy;
    // taking that as the original would lose the strings for good.
    if (f.failing.empty()) f.original = kernel::ModuleResources();
    // Removing first keeps an id listed once however often it is failed, so a single call with
    // `fail` false restores it.
    f.failing.erase(std::remove(f.failing.begin(), f.failing.end(), id), f.failing.end());
    if (fail) f.failing.push_back(id);
    if (f.failing.empty()) {
        kernel::SetModuleResources(f.original);
        return;
    }
    // Matches strings with an integer name; dialogs and icons that share the id stay in the table.
    auto fails = [&](const kernel::ModuleResource& r) {
        if (r.type != RT_STRING || !IS_INTRESOURCE(r.name)) return false;
        auto name = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(r.name));
        return std::find(f.failing.begin(), f.failing.end(), name) != f.failing.end();
    };
    // A new copy each time, always filtered from the original: failing 5, then 7, then restoring 5
    // installs copies without 5, without 5 and 7, and without 7. A deque leaves earlier copies in
    // place when it grows.
    auto& copy = f.copies.emplace_back();
    for (const auto& r : f.original)
        if (!fails(r)) copy.push_back(r);
    kernel::SetModuleResources(copy);
}

// Replaces the previous observer; an empty one turns reporting off.
void SetDefaultProcessingObserver(MessageObserver observer) {
    Hooks().defaultObserver = std::move(observer);
}

// The swap empties the record, so a call returns what was drawn since the one before.
std::vector<DrawnIcon> TakeDrawnIcons() {
    std::vector<DrawnIcon> out;
    out.swap(Hooks().drawnIcons);
    return out;
}

int HelpCommandCount() { return Hooks().helpCommands; }

std::vector<MessageBoxShown> TakeMessageBoxes() {
    std::lock_guard lock(Hooks().messageLock);
    // The list is moved out and cleared under the lock, so a box reported meanwhile by another
    // thread lands in this result or the next.
    return std::exchange(Hooks().messageBoxes, {});
}

bool SaveScreenshot(HWND dialog, const std::string& pngPath) {
    QWidget* d = WidgetOf(dialog);
    if (!d) return false;
    ProcessEvents();
    // grab() renders the widget into a pixmap, so other windows on top do not show in the picture.
    // The result is false too when the file cannot be written.
    return d->grab().save(QString::fromStdString(pngPath), "PNG");
}

// Compares the pixels on screen with a new rendering, which reveals a missed repaint. A window
// covered by another can differ as well, and a platform that does not allow grabbing the screen
// gives a null image and so false.
bool ShownMatchesFreshPaint(HWND dialog) {
    QWidget* d = WidgetOf(dialog);
    if (!d || !d->windowHandle()) return false;
    ProcessEvents();
    QScreen* screen = d->windowHandle()->screen();
    if (!screen) return false;
    // Both images are brought to one format without alpha, so that the comparison is about colours
    // and not about how the pixels are stored.
    const QImage shown =
        screen->grabWindow(d->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = d->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return !shown.isNull() && shown == fresh;
}

}  // namespace framework::testing
