// Handles, message routing and SendMessageW.
//
// Threads: every window lives on the window thread (the Qt GUI thread). SendMessageW may be
// called from any thread:
// - slider messages (TBM_*) are answered on the calling thread from the slider's own state,
//   under its own mutex; the repaint is posted to the window thread. They never wait for it, so
//   a timer thread can move the slider while the window thread waits for that timer thread;
// - any other message from another thread is posted to the window thread and SendMessageW
//   returns 0 at once (WM_SETTEXT copies its text first; messages that hand back data through
//   a pointer are dropped). Nothing waits across threads, so nothing can deadlock;
// - a handle whose window has been destroyed names nothing: messages to it do nothing.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <thread>

#include "platform/framework/internal.h"

namespace framework::detail {

namespace {

// Guards registry() and nextHandle. It is not recursive, so it is held only for a lookup or a
// change to the map and never while a message is delivered, since handlers call Find themselves.
std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
// Handles are numbers never reused, so a stale handle cannot name a newer window.
std::map<HWND, std::shared_ptr<Window>>& registry() {
    static std::map<HWND, std::shared_ptr<Window>> r;
    return r;
}
std::uintptr_t nextHandle = 0x1000;

std::mutex& taskLock() {
    static std::mutex m;
    return m;
}
std::deque<std::function<void()>>& tasks() {
    static std::deque<std::function<void()>> t;
    return t;
}

}  // namespace

// Until it is set it holds the id of no thread, so OnWindowThread() is false everywhere and tasks
// are queued.
std::atomic<std::thread::id> windowThread{};
std::function<void()> wakeWindowThread;  // set once, before any other thread runs

bool OnWindowThread() { return std::this_thread::get_id() == windowThread.load(); }

// The shared pointer keeps the window's memory alive for the caller even if another call
// unregisters the handle meanwhile.
std::shared_ptr<Window> Find(HWND handle) {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(handle);
    return it == registry().end() ? nullptr : it->second;
}

std::shared_ptr<Window> FindByObject(const CWnd* object) {
    // Without this test null would match the first window that has no object attached.
    if (!object) return nullptr;
    std::lock_guard<std::mutex> g(registryLock());
    for (auto& [handle, w] : registry())
        if (w->object == object) return w;
    return nullptr;
}

HWND Window::handle() const { return m_handle; }

std::shared_ptr<Window> Register(Kind kind) {
    auto w = std::make_shared<Window>();
    w->kind = kind;
    std::lock_guard<std::mutex> g(registryLock());
    nextHandle += 0x10;
    w->m_handle = reinterpret_cast<HWND>(nextHandle);
    w->wrapper.m_hWnd = w->m_handle;
    w->scrollBar.m_hWnd = w->m_handle;
    registry()[w->m_handle] = w;
    return w;
}

// Locals are destroyed in reverse order, so the guard unlocks before `gone` lets the window go. If
// that is the last reference, the embedded wrapper's ~CWnd calls Find, which would deadlock on a
// registry lock still held.
void Unregister(HWND handle) {
    std::shared_ptr<Window> gone;  // released after the lock
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(handle);
    if (it == registry().end()) return;
    gone = std::move(it->second);
    registry().erase(it);
}

// On the window thread the task runs at once, ahead of those still queued. From elsewhere only the
// post that finds the queue empty wakes the thread: three posts before a drain give one wake.
void RunOnWindowThread(std::function<void()> task) {
    if (OnWindowThread()) {
        task();
        return;
    }
    bool wake;
    {
        std::lock_guard<std::mutex> g(taskLock());
        wake = tasks().empty();
        tasks().push_back(std::move(task));
    }
    if (wake && wakeWindowThread) wakeWindowThread();
}

// Tasks run without the lock, so they may post or send messages. Whatever is posted meanwhile
// lands in the emptied queue and causes a new wake.
void DrainTasks() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> g(taskLock());
        batch.swap(tasks());
    }
    for (auto& t : batch) t();
}

LRESULT Deliver(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window.object) return window.object->WindowProc(message, wParam, lParam);
    return DefaultProc(window, message, wParam, lParam);
}

namespace {

LRESULT SliderMessage(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam,
                      LPARAM lParam) {
    SliderState& s = w->slider;
    LRESULT result = 0;
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(s.lock);
        // std::clamp needs an upper bound no lower than the lower one, and the range can be
        // inverted between two messages. With min 50 and max 0 the position becomes 50.
        auto clampPos = [&] { s.pos = std::clamp(s.pos, s.min, std::max(s.min, s.max)); };
        switch (message) {
            case TBM_GETPOS:
                // The scroll handler has now seen the user's position, so other threads may move
                // the slider again.
                if (OnWindowThread()) s.unread = false;
                return s.pos;
            case TBM_GETRANGEMIN:
                return s.min;
            case TBM_GETRANGEMAX:
                return s.max;
            case TBM_GETPAGESIZE:
                return s.page;
            case TBM_GETLINESIZE:
                return s.line;
            case TBM_SETPOS:
                // A timer thread must not overwrite a position the user is choosing: if a drag
                // reaches 700 and the timer sends 300 before the handler has read it, the slider
                // stays at 700.
                if ((s.held || s.unread) && !OnWindowThread()) break;
                s.pos = static_cast<LONG>(lParam);
                clampPos();
                // With wParam 0 the new position is stored and reported by TBM_GETPOS, but the
                // widget shows it only after a later sync.
                changed = wParam != 0;
                break;
            case TBM_SETRANGE:
                // Both ends are signed 16-bit halves of lParam: 0x0064FFF6 gives -10 to 100.
                // Larger limits need TBM_SETRANGEMIN and TBM_SETRANGEMAX.
                s.min = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
                s.max = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
                clampPos();
                changed = true;
                break;
            case TBM_SETRANGEMIN:
                s.min = static_cast<LONG>(lParam);
                clampPos();
                changed = true;
                break;
            case TBM_SETRANGEMAX:
                s.max = static_cast<LONG>(lParam);
                clampPos();
                changed = true;
                break;
            case TBM_SETPAGESIZE:
                result = s.page;
                s.page = static_cast<LONG>(lParam);
                changed = true;
                break;
            case TBM_SETLINESIZE:
                result = s.line;
                s.line = static_cast<LONG>(lParam);
                changed = true;
                break;
            default:
                return 0;
        }
    }
    // Asked for after the lock is released: on the window thread the sync can run immediately, and
    // SyncSlider takes the same mutex.
    if (changed) RequestSliderSync(w);
    return result;
}

}  // namespace

// Many changes share one queued repaint, which reads the newest state when it runs.
void RequestSliderSync(const std::shared_ptr<Window>& slider) {
    if (slider->slider.syncPending.exchange(true)) return;
    std::weak_ptr<Window> weak = slider;
    RunOnWindowThread([weak] {
        auto w = weak.lock();
        if (!w) return;
        // Cleared before the state is read, so a change arriving during the sync queues another
        // one; cleared afterwards, that change could stay undrawn.
        w->slider.syncPending.store(false);
        if (Find(w->handle())) SyncSlider(*w);
    });
}

void SyncSlider(Window& w) {
    auto* slider = qobject_cast<QSlider*>(w.widget);
    if (!slider) return;
    LONG min, max, pos, page, line;
    {
        std::lock_guard<std::mutex> g(w.slider.lock);
        min = w.slider.min;
        max = w.slider.max;
        pos = w.slider.pos;
        page = w.slider.page;
        line = w.slider.line;
    }
    // Otherwise moving a pressed thumb would emit sliderMoved and reach the dialog as a user's
    // scroll.
    QSignalBlocker block(slider);
    // The range goes first because Qt limits the value to it: going from 0..100 to 0..500, a
    // position of 300 set earlier would end at 100.
    slider->setRange(min, std::max(min, max));
    slider->setPageStep(page);
    slider->setSingleStep(line);
    slider->setValue(pos);
    slider->setSliderPosition(pos);
}

}  // namespace framework::detail

using namespace framework::detail;

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = Find(window);
    if (!w) return 0;
    // Tested before the thread, so slider messages are never queued. Other messages to a slider
    // take the ordinary route below.
    if (w->kind == Kind::Slider && message >= WM_USER && message < WM_USER + 32)
        return SliderMessage(w, message, wParam, lParam);
    if (OnWindowThread()) return Deliver(*w, message, wParam, lParam);

    std::weak_ptr<Window> weak = w;
    if (message == WM_SETTEXT) {
        // The caller's buffer may be gone when the task runs. A null text becomes an empty one.
        std::u16string text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        RunOnWindowThread([weak, wParam, text] {
            if (auto target = weak.lock(); target && Find(target->handle()))
                Deliver(*target, WM_SETTEXT, wParam, reinterpret_cast<LPARAM>(text.c_str()));
        });
    } else if (message != WM_GETTEXT) {
        RunOnWindowThread([weak, message, wParam, lParam] {
            if (auto target = weak.lock(); target && Find(target->handle()))
                Deliver(*target, message, wParam, lParam);
        });
    }
    return 0;
}

BOOL IsWindow(HWND window) { return Find(window) ? TRUE : FALSE; }

// TRUE means the handle named a window; from another thread the text may still be waiting in the
// queue.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    if (!Find(window)) return FALSE;
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    auto w = Find(dialog);
    if (!w) return nullptr;
    for (auto& c : w->children)
        if (c->id == id) return c->handle();
    return nullptr;
}

BOOL IsIconic(HWND window) {
    auto w = Find(window);
    return w && w->widget && w->widget->isMinimized() ? TRUE : FALSE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    auto w = Find(window);
    if (!w || !w->widget || !rect) return FALSE;
    *rect = RECT{0, 0, w->widget->width(), w->widget->height()};
    return TRUE;
}

// ---- windows ----

CWnd::~CWnd() {
    // Later messages then go to default processing instead of a dead object. If another object has
    // since been attached to the window, it stays.
    if (auto w = Find(m_hWnd); w && w->object == this) w->object = nullptr;
}

// The wrapper is part of the window's own record, so the returned pointer must not outlive the
// window.
CWnd* CWnd::FromHandle(HWND window) {
    auto w = Find(window);
    if (!w) return nullptr;
    return w->object ? w->object : &w->wrapper;
}

CScrollBar* CWnd::ScrollBarFromHandle(HWND window) {
    auto w = Find(window);
    return w ? &w->scrollBar : nullptr;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A handler may send this object another message before calling Default(), which must then
    // still see the outer message.
    CurrentMessage saved = m_current;
    m_current = {message, wParam, lParam};
    LRESULT result = 0;
    if (!DispatchFromTables(message, wParam, lParam, &result)) result = Default();
    m_current = saved;
    return result;
}

// Calls DefaultProc directly, since going through WindowProc would dispatch to the same handler
// again. The lookup covers a handler that has destroyed its window.
LRESULT CWnd::Default() {
    auto w = Find(m_hWnd);
    if (!w) return 0;
    return DefaultProc(*w, m_current.message, m_current.wParam, m_current.lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return SendMessageW(m_hWnd, message, wParam, lParam);
}

// From here on Deliver hands the control's messages to this object. The window does not own it;
// ~CWnd detaches it.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    auto w = Find(::GetDlgItem(parent ? parent->m_hWnd : nullptr, static_cast<int>(id)));
    if (!w) return FALSE;
    w->object = this;
    m_hWnd = w->handle();
    return TRUE;
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (!pDX || !pDX->m_pDlgWnd) return;
    // Repeated exchanges leave a live attachment alone, while a handle left from a destroyed
    // window is replaced by the new control's.
    if (control.m_hWnd && Find(control.m_hWnd)) return;  // attached already
    control.SubclassDlgItem(static_cast<UINT>(id), pDX->m_pDlgWnd);
}

// ---- slider ----

void CSliderCtrl::SetRange(int minimum, int maximum, BOOL redraw) {
    // Two messages carry full-width limits. Going from 0..100 at 50 to 200..300, the first lifts
    // the position to 200 and the second leaves it there.
    SendMessage(TBM_SETRANGEMIN, FALSE, minimum);
    SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), maximum);
}
