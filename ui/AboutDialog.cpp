/*
 * A modal box whose content comes wholly from its template; messages fall through to CDialog.
 */
#include "ui/AboutDialog.h"

#include "res/resource.h"

AboutDialog::AboutDialog() : CDialog(IDD_ABOUT) {}

AboutDialog::~AboutDialog() = default;

void AboutDialog::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

BEGIN_MESSAGE_MAP(AboutDialog, CDialog)
END_MESSAGE_MAP()
