// The system menu: kept per window as a list of items, shown as a popup on Alt+Space and on a
// right-click; choosing an entry sends WM_SYSCOMMAND to the window.
#include <QAction>
#include <QMenu>
#include <QTimer>

#include "platform/framework/internal.h"
#include "platform/framework/widgets.h"

namespace framework::detail {

namespace {

// Replaces the whole list, so entries the program appended are lost when a revert calls this.
void FillDefaults(HMENU__& menu) {
    menu.items = {{MF_STRING, SC_RESTORE, u"&Restore"},
                  {MF_STRING, SC_MOVE, u"&Move"},
                  {MF_STRING, SC_MINIMIZE, u"Mi&nimize"},
                  {MF_SEPARATOR, 0, u""},
                  {MF_STRING, SC_CLOSE, u"&Close\tAlt+F4"}};
}

}  // namespace

// Builds the menu on first request and keeps it in the window, which owns it: the handle stays the
// same between calls and dies with the window. Null for anything but a dialog with WS_SYSMENU.
HMENU__* SystemMenuOf(Window& w) {
    if (w.kind != Kind::Dialog || !(w.style & WS_SYSMENU)) return nullptr;
    if (!w.systemMenu) {
        w.systemMenu = std::make_unique<HMENU__>();
        w.systemMenu->wrapper.m_hMenu = w.systemMenu.get();
        FillDefaults(*w.systemMenu);
    }
    return w.systemMenu.get();
}

void ShowSystemMenu(Window& w, QPoint globalPos, bool byMouse) {
    HMENU__* items = SystemMenuOf(w);
    if (!items || !w.widget) return;
    auto* menu = new QMenu(w.widget);
    menu->setObjectName(QStringLiteral("systemMenu"));
    // popup() returns without waiting for a choice, so the menu has to delete itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool minimised = w.widget->isMinimized();
    HWND handle = w.handle();
    // Screen position with x in the low word and y in the high: (300, 200) gives 200 * 65536 + 300
    // = 13107500. From the keyboard it is 0.
    LPARAM lParam =
        byMouse ? MAKELPARAM(static_cast<WORD>(globalPos.x()), static_cast<WORD>(globalPos.y()))
                : 0;
    for (const auto& item : items->items) {
        if (item.flags & MF_SEPARATOR) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(ToQString(item.text));
        action->setData(QVariant::fromValue<qulonglong>(item.id));
        bool enabled = !(item.flags & (MF_GRAYED | MF_DISABLED));
        // Restore follows the window state alone, overriding the item's own grey flags; Minimize
        // and Move below still respect theirs.
        if (item.id == SC_RESTORE) enabled = minimised;
        if (item.id == SC_MINIMIZE || item.id == SC_MOVE) enabled = enabled && !minimised;
        action->setEnabled(enabled);
        ConnectSystemCommand(action, w.widget, handle, item.id, lParam);
    }
    menu->popup(globalPos);
}

}  // namespace framework::detail

using namespace framework::detail;

HMENU GetSystemMenu(HWND window, BOOL revert) {
    auto w = Find(window);
    if (!w) return nullptr;
    HMENU__* menu = SystemMenuOf(*w);
    // Reverting refills the same HMENU__ in place, so handles obtained earlier stay valid, but
    // this call returns null.
    if (revert && menu) {
        FillDefaults(*menu);
        return nullptr;
    }
    return menu;
}

CMenu* CMenu::FromHandle(HMENU menu) { return menu ? &menu->wrapper : nullptr; }

BOOL CMenu::AppendMenuW(UINT flags, UINT_PTR id, LPCWSTR text) {
    return ::AppendMenuW(m_hMenu, flags, id, text);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
    if (!menu) return FALSE;
    // Shows the next time the menu opens, since ShowSystemMenu reads the list afresh each time.
    menu->items.push_back({flags, id, (flags & MF_SEPARATOR) || !text ? u"" : text});
    return TRUE;
}
