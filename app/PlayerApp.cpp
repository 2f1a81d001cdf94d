#include "app/PlayerApp.h"

#include "ui/PlayerDialog.h"

BEGIN_MESSAGE_MAP(PlayerApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

PlayerApp::PlayerApp() : CWinApp(nullptr) {}

PlayerApp::~PlayerApp() = default;

// The one application object.
PlayerApp theApp;

BOOL PlayerApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControls();

    PlayerDialog dlg;
    m_pMainWnd = &dlg;
    // A file given on the command line, drops and the media keys reach the dialog while it runs.
    AfxSetDesktopPlayer(dlg.DesktopPlayer());
    dlg.DoModal();
    AfxSetDesktopPlayer({});

    // The dialog has ended: end the application rather than enter its message loop.
    return FALSE;
}
