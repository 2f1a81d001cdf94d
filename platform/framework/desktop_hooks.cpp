// The framework's side of the desktop (desktop_hooks.h).
#include "platform/framework/desktop_hooks.h"

#include <memory>

#include "platform/framework/internal.h"
#include "platform/framework/widgets.h"

namespace framework::hooks {

namespace {

// Set before main by the desktop: a function's own so it exists before anyone sets it.
DesktopHooks& Stored() {
    static DesktopHooks hooks;
    return hooks;
}

}  // namespace

void EnsureApplication() { detail::EnsureApplication(); }

QWidget* WidgetOf(HWND window) {
    auto w = detail::Find(window);
    // Null also while a dialog is being destroyed, when its record has already let go of the
    // widget.
    return w ? w->widget : nullptr;
}

HWND DialogOf(QWidget* widget) {
    // The cast gives null both for a null widget and for a Qt window of another class.
    auto* dialog = dynamic_cast<detail::DialogWidget*>(widget);
    return dialog ? dialog->window()->handle() : nullptr;
}

LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = detail::Find(window);
    // A handler may return 0 too, so 0 alone does not tell that the window is gone.
    return w ? detail::Deliver(*w, message, wParam, lParam) : 0;
}

bool SetSpokenPosition(HWND slider, std::function<QString(int)> spoken) {
    auto w = detail::Find(slider);
    // Null for a missing window, a record without a widget, or another kind of control.
    auto* widget = w ? dynamic_cast<detail::SliderWidget*>(w->widget) : nullptr;
    if (!widget) return false;
    widget->setSpokenPosition(std::move(spoken));
    return true;
}

QString ToQString(const std::u16string& s) { return detail::ToQString(s); }
std::u16string FromQString(const QString& s) { return detail::FromQString(s); }

// Replaces the whole set: a hook left empty in the new one drops the earlier hook.
void SetDesktopHooks(DesktopHooks hooks) { Stored() = std::move(hooks); }
const DesktopHooks& Desktop() { return Stored(); }

}  // namespace framework::hooks
