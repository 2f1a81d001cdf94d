// The dialog framework: application object, windows and dialogs with message tables, controls,
// strings, menus, icons and painting. Backed by Qt Widgets; no Qt type appears here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/framework/messages.h"
#include "platform/wintypes.h"

class CCmdTarget;
class CWnd;
class CMenu;
class CScrollBar;
class CDataExchange;

// ---- message tables ----

using AFX_THUNK = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

// For WM_COMMAND entries, code is the notification and id the control; otherwise both are 0.
struct AFX_MSGMAP_ENTRY {
    UINT message;
    UINT code;
    UINT id;
    AFX_THUNK thunk;  // null ends the table
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* entries;
};

#define DECLARE_MESSAGE_MAP()                     \
  protected:                                      \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                  \
        using TheBaseClass = baseClass;                                               \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                      \
    { 0, 0, 0, nullptr }                                                       \
    }                                                                          \
    ;                                                                          \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                               \
    }

#define AFX_TARGET(t) static_cast<ThisClass*>(t)

#define ON_COMMAND(id, memberFxn)                                                         \
    {WM_COMMAND, 0, static_cast<UINT>(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_TARGET(t)->memberFxn();                                                      \
         return 0;                                                                        \
     }},
#define ON_BN_CLICKED(id, memberFxn)                                                               \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_TARGET(t)->memberFxn();                                                               \
         return 0;                                                                                 \
     }},
#define ON_WM_SYSCOMMAND()                                                   \
    {WM_SYSCOMMAND, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         AFX_TARGET(t)->OnSysCommand(static_cast<UINT>(w), l);               \
         return 0;                                                           \
     }},
#define ON_WM_PAINT()                                               \
    {WM_PAINT, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_TARGET(t)->OnPaint();                                  \
         return 0;                                                  \
     }},
#define ON_WM_QUERYDRAGICON()                                                \
    {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {  \
         return reinterpret_cast<LRESULT>(AFX_TARGET(t)->OnQueryDragIcon()); \
     }},
#define ON_WM_HSCROLL()                                                                  \
    {WM_HSCROLL, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                \
         AFX_TARGET(t)->OnHScroll(LOWORD(w), HIWORD(w),                                  \
                                  CWnd::ScrollBarFromHandle(reinterpret_cast<HWND>(l))); \
         return 0;                                                                       \
     }},
#define ON_WM_INITDIALOG() \
    {WM_INITDIALOG, 0, 0,  \
     [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { return AFX_TARGET(t)->OnInitDialog(); }},

// ---- strings ----

class CString {
  public:
    CString() = default;
    CString(LPCWSTR text) : m_text(text ? text : u"") {}   // NOLINT: implicit, like the platform's
    CString(const std::u16string& text) : m_text(text) {}  // NOLINT
    CString& operator=(LPCWSTR text) {
        m_text = text ? text : u"";
        return *this;
    }
    // Loads string `id` of the program's resources; empty (and FALSE) when there is none.
    BOOL LoadString(UINT id);
    BOOL IsEmpty() const { return m_text.empty(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    operator LPCWSTR() const { return m_text.c_str(); }  // NOLINT
    const std::u16string& str() const { return m_text; }
    bool operator==(const CString& other) const { return m_text == other.m_text; }

  private:
    std::u16string m_text;
};

// ---- command targets and windows ----

class CCmdTarget {
  public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Looks the message up in this class's table, then each base's; true when a handler ran.
    bool DispatchFromTables(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The program object attached to the window, or a framework-owned one.
    static CWnd* FromHandle(HWND window);
    // The scroll-bar view of a window, as WM_HSCROLL hands it to OnHScroll.
    static CScrollBar* ScrollBarFromHandle(HWND window);

    // Entry of every message sent to this window: tables first, then default processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Default processing of the message being handled.
    LRESULT Default();
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    CWnd* GetDlgItem(int id) const;
    void SetWindowTextW(LPCWSTR text);
    CMenu* GetSystemMenu(BOOL revert) const;
    BOOL IsIconic() const;
    void GetClientRect(LPRECT rect) const;

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);

  protected:
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnHScroll(UINT code, UINT pos, CScrollBar* scrollBar);

  private:
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CurrentMessage m_current{0, 0, 0};
    bool m_inMessage = false;
};

class CScrollBar : public CWnd {};

class CDataExchange {
  public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// Attaches `control` to the dialog's control `id`.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

// The rest of the slider is reached through its messages (TBM_*).
class CSliderCtrl : public CWnd {
  public:
    void SetRange(int minimum, int maximum, BOOL redraw = FALSE);
};

class CMenu {
  public:
    HMENU m_hMenu = nullptr;
    static CMenu* FromHandle(HMENU menu);
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr);
    BOOL AppendMenuW(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr) {
        return AppendMenu(flags, id, text);
    }
    HMENU GetSafeHmenu() const { return m_hMenu; }
};

// ---- dialogs ----

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Builds the window from the template, runs OnInitDialog and the modal loop until
    // EndDialog; returns the end code.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    void EndDialog(int result);

    UINT TemplateId() const { return m_nIDTemplate; }
    CWnd* ParentWindow() const { return m_pParentWnd; }

  protected:
    virtual void OnOK();
    virtual void OnCancel();

    DECLARE_MESSAGE_MAP()

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
};

// ---- application ----

class CWinApp : public CCmdTarget {
  public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    BOOL Enable3dControls();
    void OnHelp();

    CWnd* m_pMainWnd = nullptr;

    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
void AfxEnableControlContainer();
// Creates the window system, runs the application's InitInstance and, when that returns TRUE,
// the event loop. The program's main() returns its result.
int AfxWinMain(int argc, char** argv);

// ---- file dialog ----

class CFileDialog {
  public:
    explicit CFileDialog(BOOL openFileDialog, LPCWSTR defaultExtension = nullptr,
                         LPCWSTR fileName = nullptr,
                         DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         LPCWSTR filter = nullptr, CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;
    virtual INT_PTR DoModal();
    CString GetPathName() const { return m_path; }

  private:
    BOOL m_open;
    std::u16string m_defaultExtension;
    std::u16string m_fileName;
    DWORD m_flags;
    std::u16string m_filter;
    CWnd* m_parent;
    CString m_path;
};

// ---- message boxes ----

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;

// A message box over the application's main window, under its title. On the window thread it is
// modal and returns the button chosen (IDOK); from any other thread it is shown on the window
// thread and the call returns 0 at once, so a timer procedure never waits on a person.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);

// ---- the desktop's ways in ----

// What the player window shows, as the desktop's media controls describe it.
struct DESKTOPPLAYERSTATE {
    enum Playback { Stopped, Playing, Paused };
    Playback playback = Stopped;
    std::u16string path;     // the file last opened; empty before the first
    bool fileReady = false;  // that file opened and can play
    DWORD sampleRate = 0;    // frames per second of the open file
    std::uint64_t lengthFrames = 0;
    std::uint64_t heardFrame = 0;  // the frame being heard now
    DWORD framesPerSliderStep = 1;
    LONG seekBase = 0;  // the slider position of the last seek
    bool operator==(const DESKTOPPLAYERSTATE&) const = default;
};

// The program's side of a file given on the command line or dropped on the window and of the
// session bus's media-player interface (media keys, the desktop's applets). Play, Pause, Stop and
// seeks reach the window as its buttons' clicks (WM_COMMAND) and its slider's scrolls (WM_HSCROLL)
// do. The framework calls these on the window thread only, and only while `window()` is live.
struct DESKTOPPLAYER {
    std::function<HWND()> window;  // the player dialog
    UINT playId = 0, pauseId = 0, stopId = 0, sliderId = 0;
    std::function<void(const CString& path)> openFile;  // OPEN's steps after its file dialog
    std::function<DESKTOPPLAYERSTATE()> state;
    // The output's volume, 0 to 1: false where the output takes none, and then volume() < 0.
    std::function<bool(double)> setVolume;
    std::function<double()> volume;
};

// Connects the player before its dialog runs; an empty one (no window) disconnects it.
void AfxSetDesktopPlayer(DESKTOPPLAYER player);

// ---- window functions ----

// Works from any thread. Slider messages (TBM_*) are answered at once from the slider's own
// state. Any other message is delivered at once on the window thread; from another thread it is
// queued to the window thread and 0 is returned (WM_GETTEXT is not answered there).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
HWND GetDlgItem(HWND dialog, int id);
HMENU GetSystemMenu(HWND window, BOOL revert);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL IsIconic(HWND window);
BOOL IsWindow(HWND window);
BOOL GetClientRect(HWND window, LPRECT rect);

// ---- resources, icons and painting ----

HINSTANCE AfxFindResourceHandle(LPCWSTR name, LPCWSTR type);
HICON LoadIconW(HINSTANCE module, LPCWSTR name);
int GetSystemMetrics(int index);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

class CDC {
  public:
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
};

class CPaintDC : public CDC {
  public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    PAINTSTRUCT m_ps{};

  private:
    HWND m_hWnd;
};
