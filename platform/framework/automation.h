// An automation client: something other than a person (the tests) that watches the framework
// and answers its dialogs. The program installs none. Calls come on the window thread unless
// said otherwise.
#pragma once

#include <optional>
#include <string>

#include "platform/framework/framework.h"

namespace framework {

class Automation {
  public:
    virtual ~Automation() = default;
    // The dialog's modal loop is about to run.
    virtual void ModalLoopStarting(CDialog& /*dialog*/) {}
    // A message reached default processing.
    virtual void DefaultProcessing(HWND /*window*/, UINT /*message*/, WPARAM /*wParam*/,
                                   LPARAM /*lParam*/) {}
    // DrawIcon drew `icon` at x, y.
    virtual void IconDrawn(HDC /*dc*/, int /*x*/, int /*y*/, HICON /*icon*/) {}
    // The help command reached the application (there is no help file to show).
    virtual void HelpRequested() {}
    // In place of the person at the open-file dialog: true when it answers, with the chosen path
    // in `path` (nothing: cancelled); false shows the dialog.
    virtual bool AnswerFileDialog(std::optional<std::u16string>& /*path*/) { return false; }
    // In place of the person at a message box, from any thread: true when it answers (no box is
    // shown), with the button chosen in `result`.
    virtual bool AnswerMessageBox(const std::u16string& /*text*/, UINT /*type*/, int& /*result*/) {
        return false;
    }
};

// Installs `automation` (null: none) and returns the one it replaces.
Automation* SetAutomation(Automation* automation);
Automation* CurrentAutomation();

}  // namespace framework
