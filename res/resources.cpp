// The program's resources: the player and About dialogs, the About menu text and the icon.
#include "res/resources.h"

#include <windows.h>

#include <commctrl.h>

#include "platform/framework/resource_data.h"
#include "res/resource.h"

namespace {

using framework::DialogItemTemplate;
using framework::DialogTemplate;

// Styles every control of both dialogs needs: a child of the dialog, shown along with it.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Positions and sizes are in dialog units, which scale with the dialog's font, not in pixels. The
// row order is the tab order. The lower buttons share y = 43 and span 9 to 44, 47 to 82, 84 to 119
// and 175 to 210, within the dialog's width of 217.
const DialogItemTemplate kPlayerItems[] = {
    {kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 175, 43, 35, 10, IDOK, TEXT("BUTTON"), TEXT("OK"),
     0},
    {kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 8, 8, 27, 15, IDC_OPEN, TEXT("BUTTON"), TEXT("OPEN"),
     0},
    {kChild | WS_TABSTOP | WS_BORDER | ES_LEFT | ES_AUTOHSCROLL, 0, 40, 8, 169, 15, IDC_PATH,
     TEXT("EDIT"), TEXT(""), 0},
    {kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 9, 43, 35, 10, IDC_PLAY, TEXT("BUTTON"), TEXT("Play"),
     0},
    {kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 84, 43, 35, 10, IDC_STOP, TEXT("BUTTON"), TEXT("Stop"),
     0},
    {kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 47, 43, 35, 10, IDC_PAUSE, TEXT("BUTTON"),
     TEXT("Pause"), 0},
    {kChild | WS_TABSTOP | TBS_HORZ | TBS_BOTH | TBS_NOTICKS, 0, 10, 28, 198, 15, IDC_SLIDER,
     TEXT("msctls_trackbar32"), TEXT("Slider1"), 0},
};

// Marked extended, so the script gets a DIALOGEX whose font line also carries weight, italic and
// charset: FONT 10, "Tahoma", 0, 0, 0x1. DS_SETFONT is what makes the dialog use that font. The
// drop test finds the window by this caption, so the two must change together.
const DialogTemplate kPlayer = {
    IDD_PLAYER,
    LANG_CHINESE_PRC,
    true,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    WS_EX_APPWINDOW,
    0,
    0,
    217,
    62,
    TEXT("Brevitone"),
    TEXT("Tahoma"),
    10,
    0,
    false,
    1,
    kPlayerItems,
    sizeof(kPlayerItems) / sizeof(kPlayerItems[0]),
};

// The icon control has no text; rc_writer then writes its icon id, 128, in the place of the text.
// The id -1 is for controls the program does not address.
const DialogItemTemplate kAboutItems[] = {
    {kChild | SS_ICON, 0, 11, 17, 20, 20, -1, TEXT("STATIC"), nullptr, IDI_MAIN},
    {kChild | WS_GROUP | SS_LEFT | SS_NOPREFIX, 0, 40, 10, 119, 8, -1, TEXT("STATIC"),
     TEXT("Brevitone 1.0 版"), 0},
    {kChild | WS_GROUP | SS_LEFT, 0, 40, 25, 119, 8, -1, TEXT("STATIC"),
     TEXT("流式播放 WAV 文件的小工具"), 0},
    {kChild | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 178, 7, 50, 14, IDOK, TEXT("BUTTON"),
     TEXT("确定"), 0},
};

// Not extended: the weight, italic and charset below fill their places in the structure but do not
// reach the Windows script.
const DialogTemplate kAbout = {
    IDD_ABOUT,
    LANG_CHINESE_PRC,
    false,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    0,
    0,
    0,
    235,
    55,
    TEXT("关于 Brevitone"),
    TEXT("宋体"),
    9,
    0,
    false,
    1,
    kAboutItems,
    sizeof(kAboutItems) / sizeof(kAboutItems[0]),
};

// An array and not a pointer, because the resource table takes its length with sizeof. The & makes
// A the access key of the menu entry.
constexpr WCHAR kAboutMenu[] = TEXT("关于 Brevitone(&A)...");

// The 16 colours of the icon images.
const DWORD kPalette[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                            0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                            0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// A loudspeaker with two sound waves. '.' is transparent.
const char* const kIcon32[] = {
    "................................", "................................",
    "................................", "................................",
    ".................0..............", "................00..............",
    "...............000..............", "..............00C0..............",
    ".............0CCC0......666.....", "............0CCCC0.......666....",
    "...........0CCCCC0........66....", "...88888880CCCCCC0...EEE...66...",
    "...8777778CCCCCCC0.....EE..66...", "...8777778CCCCCCC0.....EE...66..",
    "...8777778CCCCCCC0......EE..66..", "...8777778CCCCCCC0......EE..66..",
    "...8777778CCCCCCC0......EE..66..", "...8777778CCCCCCC0......EE..66..",
    "...8777778CCCCCCC0.....EE...66..", "...8777778CCCCCCC0.....EE..66...",
    "...88888880CCCCCC0...EEE...66...", "...........0CCCCC0........66....",
    "............0CCCC0.......666....", ".............0CCC0......666.....",
    "..............00C0..............", "...............000..............",
    "................00..............", ".................0..............",
    "................................", "................................",
    "................................", "................................",
};

// Drawn separately for the small size, not scaled down. Each character is a hexadecimal index into
// kPalette, capitals only: 'C' is 0x0000FF, while a small 'c' would count as transparent.
const char* const kIcon16[] = {
    "................", "................", "........0.......", ".......00.......",
    "......0C0...66..", ".88880CC0....6..", ".8777CCC0..E..6.", ".8777CCC0..E..6.",
    ".8777CCC0..E..6.", ".8777CCC0..E..6.", ".88880CC0....6..", "......0C0...66..",
    ".......00.......", "........0.......", "................", "................",
};

// The width and height must match the drawings: rc_writer reads that many characters from each row
// and that many rows.
const framework::IconImage kIconImages[] = {
    {32, 32, kPalette, kIcon32},
    {16, 16, kPalette, kIcon16},
};

// The last number counts the entries of kIconImages and is written by hand; an image added there
// is left out until it is raised.
const framework::IconGroup kIcons[] = {
    {IDI_MAIN, LANG_CHINESE_PRC, kIconImages, 2},
};

}  // namespace

namespace res {

std::span<const kernel::ModuleResource> ProgramResources() {
    // Made on first use: MAKEINTRESOURCEW is not a constant expression.
    static const kernel::ModuleResource table[] = {
        {RT_DIALOG, MAKEINTRESOURCEW(IDD_ABOUT), &kAbout, sizeof(kAbout)},
        {RT_DIALOG, MAKEINTRESOURCEW(IDD_PLAYER), &kPlayer, sizeof(kPlayer)},
        {RT_STRING, MAKEINTRESOURCEW(IDS_ABOUT_MENU), kAboutMenu,
         sizeof(kAboutMenu) - sizeof(kAboutMenu[0])},
        {RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_MAIN), &kIcons[0], sizeof(kIcons[0])},
    };
    return table;
}

}  // namespace res
