// Resource ids of the program.
#pragma once

#define IDD_ABOUT 100
#define IDS_ABOUT_MENU 101
#define IDD_PLAYER 102
#define IDI_MAIN 128
#define IDC_OPEN 1000
#define IDC_PATH 1001
#define IDC_PLAY 1002
#define IDC_STOP 1003
#define IDC_PAUSE 1004
#define IDC_SLIDER 1005

// Command of the system menu's About entry (a command id, not a resource).
#define IDM_ABOUT 0x0010

// Chinese (PRC), the language of every resource.
#define LANG_CHINESE_PRC 0x0804
