// The About box: template IDD_ABOUT, owned by the application's main window.
#pragma once

#include "platform/framework/framework.h"

class AboutDialog : public CDialog {
  public:
    AboutDialog();
    ~AboutDialog() override;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};
