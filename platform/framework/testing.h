// Test access to the dialog framework: drive real dialogs on Qt's offscreen platform without
// a person at the keyboard (library platform_framework_testing, the framework's automation
// client). Window thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/framework.h"

namespace framework::testing {

// Creates the application (Qt's offscreen platform unless a display is configured) if none.
void EnsureApplication();
// Runs pending window events and the tasks other threads have posted to the window thread.
void ProcessEvents();
// Processes events until `done` holds or the watchdog (real time) runs out; returns done().
bool ProcessEventsUntil(const std::function<bool()>& done, int watchdogMs = 10000);

// A dialog without a modal loop: the window is built, OnInitDialog runs and it is shown.
// False when the template is missing.
bool StartDialog(CDialog& dialog);
// The end code once EndDialog has run (IDOK, IDCANCEL, ...), nothing while it runs.
std::optional<int> DialogResult(const CDialog& dialog);
// Destroys the window of a started dialog.
void FinishDialog(CDialog& dialog);
// Runs `hook` once the modal loop of the next DoModal has started (queue: one per DoModal).
void OnNextModalLoop(std::function<void(CDialog& dialog)> hook);
// Drops the hooks no DoModal has taken.
void ClearModalLoopHooks();
// The dialog whose window is active at the top, or null.
HWND TopDialog();

// Input, as real Qt events to the dialog's widgets.
enum class Key {
    Enter,
    Escape,
    AltSpace,
    F1,
    Tab,
    Left,
    Right,
    Up,
    Down,
    PageUp,
    PageDown,
    Home,
    End
};
void PressKey(HWND dialog, Key key);                   // to the control that has the focus
void PressKeyOn(HWND dialog, int controlId, Key key);  // focuses the control first
void ClickButton(HWND dialog, int controlId);          // a mouse click on the push button
void ClickCloseBox(HWND dialog);                       // the title bar's close button
void RightClick(HWND dialog, int x, int y);            // client coordinates
void SetFocus(HWND dialog, int controlId);
int FocusedControlId(HWND dialog);  // 0 when no control has the focus

// Slider user actions. A drag presses the thumb, moves through `positions` (one
// TB_THUMBTRACK each) and releases (TB_THUMBPOSITION, TB_ENDTRACK); `held` runs before the
// release, the thumb resting where the last position left it.
void DragSlider(HWND dialog, int controlId, const std::vector<int>& positions,
                const std::function<void()>& held = {});
// A real mouse drag of the thumb to the pixel x (client coordinates of the slider).
void MouseDragSlider(HWND dialog, int controlId, int toX);
// A mouse click in the channel, before (left) or after (right) the thumb.
void ClickSliderChannel(HWND dialog, int controlId, bool afterThumb);
// A turn of the mouse wheel over the slider (120: one notch away from the user).
void WheelSlider(HWND dialog, int controlId, int angleDelta);

// The position the slider widget shows (after the posted repaints have run).
int SliderShownPosition(HWND dialog, int controlId);
// How many times the slider widget has painted itself.
int SliderPaintCount(HWND dialog, int controlId);

// Answers for the next CFileDialog::DoModal calls (queue), so no file dialog opens.
void QueueFileDialogAnswer(const std::u16string& path);
void QueueFileDialogCancel();

// Reading the window.
struct ControlInfo {
    int id;
    std::string kind;  // "button", "edit", "slider", "static", "icon"
    std::u16string text;
    RECT rect;  // client pixels of the dialog
    bool visible;
    bool isDefault;  // default push button
    bool hasPixmap;
};
std::vector<ControlInfo> Controls(HWND dialog);  // template order
std::u16string ControlText(HWND dialog, int controlId);
std::vector<int> TabOrder(HWND dialog);  // ids from the first tab stop, following Tab
std::u16string WindowCaption(HWND dialog);
std::string FontFamily(HWND dialog);  // the family actually used
// Whether the dialog's font (after fallback to installed fonts) has a glyph for every
// character of `text`.
bool FontCoversText(HWND dialog, const std::u16string& text);
struct BaseUnits {
    int x;
    int y;
};
BaseUnits DialogBaseUnits(HWND dialog);
bool IsVisible(HWND dialog);
bool IsModal(HWND dialog);
HWND OwnerOf(HWND dialog);
bool HasWindowIcon(HWND dialog);
void SetClientSize(HWND dialog, int width, int height);

// The system menu.
struct MenuItem {
    UINT flags;
    UINT_PTR id;
    std::u16string text;
};
std::vector<MenuItem> SystemMenuItems(HWND dialog);
bool SystemMenuShown(HWND dialog);
// Chooses the entry from the shown popup (opening it first as Alt+Space does); the command
// is sent once events are processed.
bool ChooseSystemMenuEntry(HWND dialog, UINT_PTR id);

// Resources: string `id` fails to load while `fail` holds.
void FailStringLoad(UINT id, bool fail);

// Observation.
using MessageObserver = std::function<void(HWND, UINT, WPARAM, LPARAM)>;
// Sees every message that reaches default processing; empty function to stop.
void SetDefaultProcessingObserver(MessageObserver observer);
struct DrawnIcon {
    HDC dc;
    int x;
    int y;
    HICON icon;
};
std::vector<DrawnIcon> TakeDrawnIcons();
int HelpCommandCount();
// Message boxes are answered (IDOK) rather than shown, so no test waits on one: those asked for
// since the last call, from any thread.
struct MessageBoxShown {
    std::u16string text;
    UINT type;
};
std::vector<MessageBoxShown> TakeMessageBoxes();

// The dialog as it is on screen, to a PNG file.
bool SaveScreenshot(HWND dialog, const std::string& pngPath);
// Whether the pixels the window system was last given equal a fresh paint of the whole dialog:
// false when a partial repaint left something stale.
bool ShownMatchesFreshPaint(HWND dialog);

}  // namespace framework::testing
