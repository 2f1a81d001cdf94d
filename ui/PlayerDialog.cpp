/*
 * Sets up the player window and routes its messages to handlers. The constructor allocates the
 * reader but leaves the player null; OnInitDialog then adds the About item, icons and slider step
 * once the window exists. System commands and painting that need no special treatment go back to
 * the framework through Default.
 */
#include "ui/PlayerDialog.h"

#include "res/resource.h"
#include "ui/AboutDialog.h"

PlayerDialog::PlayerDialog(CWnd* pParent)
    : CDialog(IDD_PLAYER, pParent),
      m_hIcon(::LoadIconW(AfxFindResourceHandle(MAKEINTRESOURCEW(IDI_MAIN), RT_GROUP_ICON),
                          MAKEINTRESOURCEW(IDI_MAIN))),
      m_pWaveReader(new WaveReader),
      m_strPath(),
      m_pSound(nullptr),
      m_slider(),
      m_nSeekBase(0),
      m_uPositionTimer(0) {}

// OK, Escape and the close box release the reader and the player; a dialog destroyed any
// other way must not leave playback or timers running into a freed object.
PlayerDialog::~PlayerDialog() {
    // The reader is allocated in the constructor, so even a dialog that was never shown passes
    // through Teardown here.
    if (m_pWaveReader != nullptr || m_pSound != nullptr) Teardown();
}

void PlayerDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SLIDER, m_slider);
}

BEGIN_MESSAGE_MAP(PlayerDialog, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_OPEN, OnOpen)
ON_BN_CLICKED(IDC_PLAY, OnPlay)
ON_BN_CLICKED(IDC_PAUSE, OnPause)
ON_BN_CLICKED(IDC_STOP, OnStop)
ON_WM_HSCROLL()
END_MESSAGE_MAP()

BOOL PlayerDialog::OnInitDialog() {
    // The base call runs DoDataExchange, which attaches m_slider; the slider message below needs
    // that.
    CDialog::OnInitDialog();

    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != nullptr) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUT_MENU);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenuW(MF_SEPARATOR);
            pSysMenu->AppendMenuW(MF_STRING, IDM_ABOUT, strAboutMenu);
        }
    }

    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    m_slider.SendMessage(TBM_SETPAGESIZE, 0, 2000);
    return TRUE;
}

void PlayerDialog::OnSysCommand(UINT id, LPARAM) {
    // Windows uses the low four bits of a system command itself, so 0xF063 must compare as 0xF060.
    // IDM_ABOUT therefore needs those bits clear.
    if ((id & 0xFFF0) == IDM_ABOUT) {
        AboutDialog dlgAbout;
        dlgAbout.DoModal();
    } else {
        Default();
    }
}

void PlayerDialog::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(&rect);
        // The added 1 rounds an odd gap up: a width of 35 and an icon of 32 give 2.
        int x = (rect.right - rect.left - cxIcon + 1) / 2;
        int y = (rect.bottom - rect.top - cyIcon + 1) / 2;

        dc.DrawIcon(x, y, m_hIcon);
    } else {
        Default();
    }
}

HCURSOR PlayerDialog::OnQueryDragIcon() { return m_hIcon; }
