// The dialog framework over Win32. Dialogs are the system's own, made from the executable's
// templates; each is subclassed so that every message reaches the program object's tables
// first and the dialog manager's processing after (Default). Slider messages are answered from
// a copy of the trackbar's state, so the timer thread never waits for the window thread.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/framework/framework.h"
#include "platform/framework_win32/internal.h"

namespace framework::win32 {

namespace {

constexpr UINT kRunTasks = WM_APP + 0x100;

DWORD windowThread = 0;
HWND taskWindow = nullptr;
CWinApp* theApp = nullptr;

// A trackbar's range, position and steps as the program last set or the user last moved them.
struct SliderState {
    LONG min = 0;
    LONG max = 100;
    LONG pos = 0;
    LONG page = 20;
    LONG line = 1;
    bool syncQueued = false;  // the window thread will bring the control in line
};

// Guards the tables below: they are read from any thread.
std::mutex& tableLock() {
    static std::mutex m;
    return m;
}
std::map<HWND, CWnd*>& objects() {
    static std::map<HWND, CWnd*> m;
    return m;
}
std::map<HWND, SliderState>& sliders() {
    static std::map<HWND, SliderState> m;
    return m;
}
std::deque<std::function<void()>>& tasks() {
    static std::deque<std::function<void()>> t;
    return t;
}

// Window thread only.
std::map<HWND, WNDPROC>& originalProcs() {
    static std::map<HWND, WNDPROC> m;
    return m;
}
std::map<HWND, std::unique_ptr<CWnd>>& wrappers() {
    static std::map<HWND, std::unique_ptr<CWnd>> m;
    return m;
}
std::map<HWND, std::unique_ptr<CScrollBar>>& scrollBars() {
    static std::map<HWND, std::unique_ptr<CScrollBar>> m;
    return m;
}

CWnd* AttachedObject(HWND window) {
    std::lock_guard g(tableLock());
    auto it = objects().find(window);
    return it == objects().end() ? nullptr : it->second;
}

void Attach(HWND window, CWnd* object) {
    std::lock_guard g(tableLock());
    objects()[window] = object;
}

void Detach(HWND window) {
    CWnd* object = nullptr;
    {
        std::lock_guard g(tableLock());
        if (auto it = objects().find(window); it != objects().end()) {
            object = it->second;
            objects().erase(it);
        }
        sliders().erase(window);
    }
    if (object && object->m_hWnd == window) object->m_hWnd = nullptr;
    wrappers().erase(window);
    scrollBars().erase(window);
}

bool IsTrackbar(HWND window) {
    WCHAR name[64];
    return GetClassNameW(window, name, 64) > 0 && lstrcmpiW(name, TRACKBAR_CLASSW) == 0;
}

// The real control's state, read on the window thread.
SliderState ReadTrackbar(HWND window) {
    SliderState s;
    s.min = static_cast<LONG>(::SendMessageW(window, TBM_GETRANGEMIN, 0, 0));
    s.max = static_cast<LONG>(::SendMessageW(window, TBM_GETRANGEMAX, 0, 0));
    s.pos = static_cast<LONG>(::SendMessageW(window, TBM_GETPOS, 0, 0));
    s.page = static_cast<LONG>(::SendMessageW(window, TBM_GETPAGESIZE, 0, 0));
    s.line = static_cast<LONG>(::SendMessageW(window, TBM_GETLINESIZE, 0, 0));
    return s;
}

// After the user moved the thumb: the copy follows the control.
void RefreshSlider(HWND window) {
    if (!window) return;
    {
        std::lock_guard g(tableLock());
        if (sliders().find(window) == sliders().end()) return;
    }
    const LONG pos = static_cast<LONG>(::SendMessageW(window, TBM_GETPOS, 0, 0));
    std::lock_guard g(tableLock());
    if (auto it = sliders().find(window); it != sliders().end()) it->second.pos = pos;
}

// The control takes the copy's state (window thread): what other threads set, in their order.
void SyncTrackbar(HWND window) {
    SliderState s;
    {
        std::lock_guard g(tableLock());
        auto it = sliders().find(window);
        if (it == sliders().end()) return;
        it->second.syncQueued = false;
        s = it->second;
    }
    ::SendMessageW(window, TBM_SETRANGEMIN, FALSE, s.min);
    ::SendMessageW(window, TBM_SETRANGEMAX, FALSE, s.max);
    ::SendMessageW(window, TBM_SETPAGESIZE, 0, s.page);
    ::SendMessageW(window, TBM_SETLINESIZE, 0, s.line);
    ::SendMessageW(window, TBM_SETPOS, TRUE, s.pos);
}

// True when `window` is a copied trackbar and the message one of its own; *result the answer.
bool SliderMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message < WM_USER || message >= WM_USER + 32) return false;
    const bool here = OnWindowThread();
    bool queue = false;
    {
        std::lock_guard g(tableLock());
        auto it = sliders().find(window);
        if (it == sliders().end()) return false;
        SliderState& s = it->second;
        auto clampPos = [&] { s.pos = std::clamp(s.pos, s.min, std::max(s.min, s.max)); };
        *result = 0;
        switch (message) {
            case TBM_GETPOS:
                *result = s.pos;
                return true;
            case TBM_GETRANGEMIN:
                *result = s.min;
                return true;
            case TBM_GETRANGEMAX:
                *result = s.max;
                return true;
            case TBM_GETPAGESIZE:
                *result = s.page;
                return true;
            case TBM_GETLINESIZE:
                *result = s.line;
                return true;
            case TBM_SETPOS:
                s.pos = static_cast<LONG>(lParam);
                clampPos();
                break;
            case TBM_SETRANGE:
                s.min = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam)));
                s.max = static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam)));
                clampPos();
                break;
            case TBM_SETRANGEMIN:
                s.min = static_cast<LONG>(lParam);
                clampPos();
                break;
            case TBM_SETRANGEMAX:
                s.max = static_cast<LONG>(lParam);
                clampPos();
                break;
            case TBM_SETPAGESIZE:
                *result = s.page;
                s.page = static_cast<LONG>(lParam);
                break;
            case TBM_SETLINESIZE:
                *result = s.line;
                s.line = static_cast<LONG>(lParam);
                break;
            default:
                return false;
        }
        queue = !here && !std::exchange(s.syncQueued, true);
    }
    // The control follows: at once on the window thread, else from the copy when that thread
    // gets to it (a message posted from here could land after a later one sent there).
    if (here)
        ::SendMessageW(window, message, wParam, lParam);
    else if (queue)
        RunOnWindowThread([window] { SyncTrackbar(window); });
    return true;
}

void DrainTasks() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard g(tableLock());
        batch.swap(tasks());
    }
    for (auto& task : batch) task();
}

LRESULT CALLBACK TaskWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunTasks) {
        DrainTasks();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Receives the tasks other threads queue; every modal loop of the window thread dispatches to it.
void CreateTaskWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = TaskWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DialogFrameworkTasks";
    RegisterClassExW(&wc);
    taskWindow = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
}

BOOL CALLBACK DetachChild(HWND child, LPARAM) {
    Detach(child);
    return TRUE;
}

// Every message to a dialog: the desktop's, then the program object's tables, then the dialog
// manager's own processing.
LRESULT CALLBACK DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HSCROLL) RefreshSlider(reinterpret_cast<HWND>(lParam));
    LRESULT result = 0;
    if (DesktopMessage(window, message, wParam, lParam, &result)) return result;
    WNDPROC original = originalProcs()[window];
    if (message == WM_DESTROY) EnumChildWindows(window, DetachChild, 0);
    CWnd* object = AttachedObject(window);
    result = object ? object->WindowProc(message, wParam, lParam)
                    : CallWindowProcW(original, window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        originalProcs().erase(window);
        Detach(window);
    }
    return result;
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_INITDIALOG) return FALSE;
    // Default processing of WM_INITDIALOG comes back here: the dialog is set up already.
    if (originalProcs().count(window)) return TRUE;
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    dialog->m_hWnd = window;
    Attach(window, dialog);
    originalProcs()[window] = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DialogWindowProc)));
    const LRESULT focusDefault = dialog->WindowProc(WM_INITDIALOG, wParam, lParam);
    if (IsWindow(window)) DialogStarted(window);
    return focusDefault;
}

WideString ModuleName() {
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    WideString name(path, n);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (auto dot = name.find_last_of(L'.'); dot != WideString::npos) name.resize(dot);
    return name;
}

int ShowMessageBox(const WideString& text, UINT type) {
    HWND owner = MainWindow();
    if (!owner) owner = GetActiveWindow();
    WideString caption;
    if (owner) {
        WCHAR title[256];
        int n = GetWindowTextW(owner, title, 256);
        caption.assign(title, static_cast<std::size_t>(std::max(n, 0)));
    }
    if (caption.empty()) caption = ModuleName();
    return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

}  // namespace

bool OnWindowThread() { return windowThread == 0 || GetCurrentThreadId() == windowThread; }

void RunOnWindowThread(std::function<void()> task) {
    if (OnWindowThread() || !taskWindow) {
        task();
        return;
    }
    bool wake;
    {
        std::lock_guard g(tableLock());
        wake = tasks().empty();
        tasks().push_back(std::move(task));
    }
    if (wake) PostMessageW(taskWindow, kRunTasks, 0, 0);
}

HWND MainWindow() {
    CWinApp* app = AfxGetApp();
    // The pointer may outlive its dialog: only its live window is used.
    HWND window = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
    return window && IsWindow(window) ? window : nullptr;
}

}  // namespace framework::win32

using namespace framework::win32;

// ---- windows ----

CWnd::~CWnd() {
    if (m_hWnd && AttachedObject(m_hWnd) == this) {
        std::lock_guard g(tableLock());
        objects().erase(m_hWnd);
    }
}

CWnd* CWnd::FromHandle(HWND window) {
    if (!window || !IsWindow(window)) return nullptr;
    if (CWnd* object = AttachedObject(window)) return object;
    auto& wrapper = wrappers()[window];
    if (!wrapper) {
        wrapper = std::make_unique<CWnd>();
        wrapper->m_hWnd = window;
    }
    return wrapper.get();
}

CScrollBar* CWnd::ScrollBarFromHandle(HWND window) {
    if (!window) return nullptr;
    auto& bar = scrollBars()[window];
    if (!bar) {
        bar = std::make_unique<CScrollBar>();
        bar->m_hWnd = window;
    }
    return bar.get();
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    CurrentMessage saved = m_current;
    m_current = {message, wParam, lParam};
    LRESULT result = 0;
    if (!DispatchFromTables(message, wParam, lParam, &result)) {
        // Commands no window handles go on to the application's command table.
        CWinApp* app = AfxGetApp();
        if (message == WM_COMMAND && app &&
            app->DispatchFromTables(message, wParam, lParam, &result))
            result = 0;
        else
            result = Default();
    }
    m_current = saved;
    return result;
}

LRESULT CWnd::Default() {
    if (!m_hWnd) return 0;
    auto it = originalProcs().find(m_hWnd);
    if (it == originalProcs().end())
        return DefWindowProcW(m_hWnd, m_current.message, m_current.wParam, m_current.lParam);
    return CallWindowProcW(it->second, m_hWnd, m_current.message, m_current.wParam,
                           m_current.lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    LRESULT result = 0;
    if (SliderMessage(m_hWnd, message, wParam, lParam, &result)) return result;
    if (OnWindowThread()) return ::SendMessageW(m_hWnd, message, wParam, lParam);
    // From another thread: queued to the window thread, answered 0 (WM_GETTEXT not at all).
    HWND window = m_hWnd;
    if (message == WM_SETTEXT) {
        WideString text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
        RunOnWindowThread([window, wParam, text] {
            if (IsWindow(window))
                ::SendMessageW(window, WM_SETTEXT, wParam, reinterpret_cast<LPARAM>(text.c_str()));
        });
    } else if (message != WM_GETTEXT) {
        RunOnWindowThread([window, message, wParam, lParam] {
            if (IsWindow(window)) ::SendMessageW(window, message, wParam, lParam);
        });
    }
    return 0;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND control = ::GetDlgItem(parent ? parent->m_hWnd : nullptr, static_cast<int>(id));
    if (!control) return FALSE;
    Attach(control, this);
    m_hWnd = control;
    wrappers().erase(control);
    if (IsTrackbar(control)) {
        SliderState state = ReadTrackbar(control);
        std::lock_guard g(tableLock());
        sliders()[control] = state;
    }
    return TRUE;
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (!pDX || !pDX->m_pDlgWnd) return;
    if (control.m_hWnd && AttachedObject(control.m_hWnd) == &control) return;  // attached already
    control.SubclassDlgItem(static_cast<UINT>(id), pDX->m_pDlgWnd);
}

void CSliderCtrl::SetRange(int minimum, int maximum, BOOL redraw) {
    SendMessage(TBM_SETRANGEMIN, FALSE, minimum);
    SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), maximum);
}

// ---- menus ----

CMenu* CMenu::FromHandle(HMENU menu) {
    static auto& menus = *new std::map<HMENU, std::unique_ptr<CMenu>>;
    auto& wrapper = menus[menu];
    if (!wrapper) {
        wrapper = std::make_unique<CMenu>();
        wrapper->m_hMenu = menu;
    }
    return wrapper.get();
}

BOOL CMenu::AppendMenuW(UINT flags, UINT_PTR id, LPCWSTR text) {
    return ::AppendMenuW(m_hMenu, flags, id, text);
}

// ---- dialogs ----

CDialog::~CDialog() {
    if (m_hWnd) Detach(m_hWnd);
}

void CDialog::EndDialog(int result) {
    if (m_hWnd) ::EndDialog(m_hWnd, result);
}

INT_PTR CDialog::DoModal() {
    // The owner: the given parent, else the application's main window (not this one), else the
    // active window of the program.
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    CWinApp* app = AfxGetApp();
    if (!owner && app && app->m_pMainWnd != this) owner = MainWindow();
    if (!owner && app && app->m_pMainWnd != this) owner = GetActiveWindow();
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_nIDTemplate), owner,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

// ---- application ----

CWinApp::CWinApp(LPCWSTR) { theApp = this; }

CWinApp::~CWinApp() {
    if (theApp == this) theApp = nullptr;
}

// There is no help file.
void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() { return theApp; }

// The arguments come from the process's own wide command line (desktop.cpp), not argv.
int AfxWinMain(int, char**) {
    windowThread = GetCurrentThreadId();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    CreateTaskWindow();
    ReadCommandLine();
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    if (!app->InitInstance()) return app->ExitInstance();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return app->ExitInstance();
}

// ---- message boxes ----

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
    WideString shown = text ? text : L"";
    if (!OnWindowThread()) {
        RunOnWindowThread([shown, type] { ShowMessageBox(shown, type); });
        return 0;
    }
    return ShowMessageBox(shown, type);
}

// ---- resources, icons and painting ----

HINSTANCE AfxFindResourceHandle(LPCWSTR, LPCWSTR) { return GetModuleHandleW(nullptr); }

BOOL CString::LoadString(UINT id) {
    m_text.clear();
    // With no buffer size the system hands out the resource's own text and its length.
    const WCHAR* text = nullptr;
    int n = ::LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n > 0 && text) m_text.assign(text, static_cast<std::size_t>(n));
    return m_text.empty() ? FALSE : TRUE;
}

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) {
    m_hDC = BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() {
    if (m_hWnd) EndPaint(m_hWnd, &m_ps);
}

// ---- the file dialog ----

INT_PTR CFileDialog::DoModal() {
    // "description|pattern|...||": the system's form ends each part with a null.
    WideString filter = m_filter;
    std::replace(filter.begin(), filter.end(), L'|', L'\0');
    filter.push_back(L'\0');
    std::vector<WCHAR> path(32768, L'\0');
    std::copy_n(m_fileName.begin(), std::min(m_fileName.size(), path.size() - 1), path.begin());
    const WideString folder = RememberedFolder();

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_parent && m_parent->m_hWnd ? m_parent->m_hWnd : MainWindow();
    ofn.lpstrFilter = m_filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = static_cast<DWORD>(path.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrDefExt = m_defaultExtension.empty() ? nullptr : m_defaultExtension.c_str();
    ofn.Flags = m_flags | OFN_EXPLORER;
    const BOOL chosen = m_open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
    // Cancelled, or the dialog could not run: nothing chosen.
    if (!chosen) return IDCANCEL;
    m_path = WideString(path.data());
    RememberFolderOf(m_path.str());
    return IDOK;
}
