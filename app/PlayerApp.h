// The application object: runs the player dialog modally, then ends.
#pragma once

#include "platform/framework/framework.h"

class PlayerApp : public CWinApp {
  public:
    PlayerApp();
    ~PlayerApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern PlayerApp theApp;
