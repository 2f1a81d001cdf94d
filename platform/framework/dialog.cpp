// Dialogs: the Qt window built from a template, default processing, and the modal run.
#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QWindow>

#include "platform/framework/internal.h"
#include "platform/framework/widgets.h"
#include "platform/kernel/foreground_window.h"

namespace framework::detail {

namespace {

int MulDiv(int a, int b, int c) {
    long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

// '&' marks a mnemonic unless the control asks for none; "&&" is a literal '&'.
QString LabelText(const WCHAR* text, bool noPrefix) {
    QString s = ToQString(text ? text : u"");
    if (noPrefix) return s;
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == u'&' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

Kind KindOf(const DialogItemTemplate& item) {
    std::u16string cls = item.windowClass ? item.windowClass : u"";
    if (cls == u"BUTTON") return Kind::Button;
    if (cls == u"EDIT") return Kind::Edit;
    if (cls == u"msctls_trackbar32") return Kind::Slider;
    return (item.style & 0x1F) == SS_ICON ? Kind::StaticIcon : Kind::Static;
}

QWidget* BuildControl(Window& dialog, Window& control, const DialogItemTemplate& item,
                      QWidget* parent) {
    const bool tabStop = item.style & WS_TABSTOP;
    QWidget* widget = nullptr;
    switch (control.kind) {
        case Kind::Button: {
            auto* b = new QPushButton(LabelText(item.text, false), parent);
            b->setAutoDefault(true);
            b->setDefault((item.style & 0x0F) == BS_DEFPUSHBUTTON);
            ConnectPushButton(b, dialog.handle(), control.handle(), item.id);
            widget = b;
            break;
        }
        case Kind::Edit: {
            auto* e = new QLineEdit(ToQString(item.text ? item.text : u""), parent);
            e->setFrame(item.style & WS_BORDER);
            widget = e;
            break;
        }
        case Kind::Slider: {
            auto* s = new SliderWidget(&control, parent);
            s->setWindowTitle(ToQString(item.text ? item.text : u""));
            s->setAccessibleName(s->windowTitle());  // screen readers name it by its text
            widget = s;
            break;
        }
        case Kind::Static: {
            auto* l = new QLabel(LabelText(item.text, item.style & SS_NOPREFIX), parent);
            l->setTextFormat(Qt::PlainText);
            l->setWordWrap(true);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = l;
            break;
        }
        case Kind::StaticIcon: {
            auto* l = new QLabel(parent);
            if (HICON icon =
                    LoadIconW(AfxFindResourceHandle(MAKEINTRESOURCEW(item.iconId), RT_GROUP_ICON),
                              MAKEINTRESOURCEW(item.iconId)))
                l->setPixmap(IconPixmap(icon, l));
            widget = l;
            break;
        }
        case Kind::Dialog:
            break;
    }
    if (control.kind == Kind::Static || control.kind == Kind::StaticIcon)
        widget->setFocusPolicy(Qt::NoFocus);
    else
        widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);

    QRect r(MulDiv(item.x, dialog.baseUnitX, 4), MulDiv(item.y, dialog.baseUnitY, 8),
            MulDiv(item.cx, dialog.baseUnitX, 4), MulDiv(item.cy, dialog.baseUnitY, 8));
    // An icon control takes the size of its icon.
    if (control.kind == Kind::StaticIcon)
        r.setSize(QSize(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)));
    widget->setGeometry(r);
    if (!(item.style & WS_VISIBLE)) widget->hide();
    return widget;
}

}  // namespace

QFont TemplateFont(const DialogTemplate& t) {
    QFont font(ToQString(t.fontFace ? t.fontFace : u"Tahoma"));
    // Point sizes at the 96 dpi the template was laid out for, so the layout is the same on
    // every screen.
    font.setPixelSize(MulDiv(t.pointSize ? t.pointSize : 8, 96, 72));
    if (t.weight >= 600) font.setBold(true);
    font.setItalic(t.italic);
    return font;
}

std::shared_ptr<Window> CreateDialogWindow(CDialog* dialog) {
    EnsureApplication();
    WatchForeignWindowDestruction();
    const DialogTemplate* t = FindDialogTemplate(dialog->TemplateId());
    if (!t) return nullptr;
    auto w = Register(Kind::Dialog);
    w->dialogTemplate = t;
    w->style = t->style;
    w->id = t->id;
    w->object = dialog;
    dialog->m_hWnd = w->handle();

    // The owner: the given parent, else the application's main window.
    QWidget* owner = nullptr;
    CWnd* parent = dialog->ParentWindow();
    std::shared_ptr<Window> mainWindow;
    // The main window pointer may outlive its dialog: it is only compared, never followed,
    // until a live window is found behind it.
    if (!parent && AfxGetApp() && AfxGetApp()->m_pMainWnd != dialog)
        mainWindow = FindByObject(AfxGetApp()->m_pMainWnd);
    if (parent) {
        if (auto p = Find(parent->m_hWnd)) owner = p->widget;
    } else if (mainWindow) {
        owner = mainWindow->widget;
    } else {
        // Without a main window, the active dialog owns the new one: the foreground window is
        // the one this framework last activated, whatever the platform reports.
        QWidget* active = QApplication::activeModalWidget();
        if (auto fg = active ? nullptr : Find(GetForegroundWindow())) active = fg->widget;
        if (!active) active = QApplication::activeWindow();
        if (dynamic_cast<DialogWidget*>(active)) owner = active;
    }

    auto* widget = new DialogWidget(w.get(), owner);
    // A dialog with no owner is the program's main window: a normal top-level window that window
    // managers put in the taskbar and let the user minimise, not a modal dialog held transient
    // for a hidden window. A dialog with an owner is modal over it.
    Qt::WindowFlags flags = (owner ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    // The styles that matter here: a caption, and a system menu with its close box (and, on a
    // main window, its minimise box; the size is fixed, so no maximise box).
    if ((t->style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (t->style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (!owner && (t->style & WS_SYSMENU)) flags |= Qt::WindowMinimizeButtonHint;
    widget->setWindowFlags(flags);
    w->widget = widget;
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    widget->setWindowTitle(ToQString(t->caption ? t->caption : u""));
    widget->setModal(owner != nullptr);
    QFont font = TemplateFont(*t);
    widget->setFont(font);

    // Dialog units: x from a quarter of the average character width, y from an eighth of
    // the character height.
    QFontMetrics fm(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    w->baseUnitX = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
    w->baseUnitY = fm.height();
    widget->setFixedSize(MulDiv(t->cx, w->baseUnitX, 4), MulDiv(t->cy, w->baseUnitY, 8));
    QPoint origin = owner ? owner->geometry().topLeft() : QPoint(0, 0);
    widget->move(origin + QPoint(MulDiv(t->x, w->baseUnitX, 4), MulDiv(t->y, w->baseUnitY, 8)));

    QWidget* previousTab = nullptr;
    for (std::size_t i = 0; i < t->itemCount; ++i) {
        const DialogItemTemplate& item = t->items[i];
        auto c = Register(KindOf(item));
        c->id = item.id;
        c->style = item.style;
        c->parent = w.get();
        w->children.push_back(c);
        c->widget = BuildControl(*w, *c, item, widget);
        if (c->kind == Kind::Slider) SyncSlider(*c);
        if (c->widget->focusPolicy() & Qt::TabFocus) {
            if (previousTab) QWidget::setTabOrder(previousTab, c->widget);
            previousTab = c->widget;
        }
    }
    return w;
}

void DestroyDialogWindow(CDialog* dialog) {
    auto w = Find(dialog->m_hWnd);
    if (!w) return;
    if (GetForegroundWindow() == w->handle()) {
        // The owner, if any, is the active window again.
        auto* owner = w->widget ? dynamic_cast<DialogWidget*>(w->widget->parentWidget()) : nullptr;
        kernel::SetForegroundWindowHandle(owner ? owner->window()->handle() : nullptr);
    }
    for (auto& c : w->children) {
        c->widget = nullptr;
        Unregister(c->handle());
    }
    QWidget* widget = w->widget;
    w->widget = nullptr;
    w->object = nullptr;
    Unregister(w->handle());
    delete widget;
    dialog->m_hWnd = nullptr;
}

LRESULT DefaultProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (auto* automation = framework::CurrentAutomation())
        automation->DefaultProcessing(w.handle(), message, wParam, lParam);

    if (message == WM_SETTEXT) {
        QString text = ToQString(lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        if (auto* b = qobject_cast<QPushButton*>(w.widget))
            b->setText(text);
        else if (auto* e = qobject_cast<QLineEdit*>(w.widget))
            e->setText(text);
        else if (auto* l = qobject_cast<QLabel*>(w.widget))
            l->setText(text);
        else if (w.widget)
            w.widget->setWindowTitle(text);
        return TRUE;
    }
    if (w.kind != Kind::Dialog) return 0;

    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_CLOSE:
            return Deliver(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        case WM_COMMAND:
            // Commands no window handles go on to the application's command table.
            if (auto* app = AfxGetApp()) app->DispatchFromTables(message, wParam, lParam, nullptr);
            return 0;
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    return Deliver(w, WM_CLOSE, 0, 0);
                case SC_MINIMIZE:
                    if (w.widget) w.widget->showMinimized();
                    return 0;
                case SC_RESTORE:
                    if (w.widget) w.widget->showNormal();
                    return 0;
                case SC_MOVE:
                    if (w.widget && w.widget->windowHandle())
                        w.widget->windowHandle()->startSystemMove();
                    return 0;
                case SC_KEYMENU:
                    if (w.widget) ShowSystemMenu(w, w.widget->geometry().topLeft(), false);
                    return 0;
                default:
                    return 0;
            }
        case WM_SETICON: {
            HICON icon = reinterpret_cast<HICON>(lParam);
            HICON& slot = wParam == ICON_BIG ? w.bigIcon : w.smallIcon;
            HICON previous = slot;
            slot = icon;
            if (w.widget) {
                QIcon qicon;
                for (HICON i : {w.bigIcon, w.smallIcon}) AddScaledIcon(qicon, i);
                w.widget->setWindowIcon(qicon);
            }
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_ICONERASEBKGND: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            if (dc && dc->painter && dc->painter->device() && w.widget) {
                QPaintDevice* d = dc->painter->device();
                dc->painter->fillRect(QRect(0, 0, d->width(), d->height()),
                                      w.widget->palette().window());
            }
            return TRUE;
        }
        default:
            return 0;
    }
}

}  // namespace framework::detail

using namespace framework::detail;

CDialog::~CDialog() {
    if (m_hWnd && Find(m_hWnd)) DestroyDialogWindow(this);
}

void CDialog::EndDialog(int result) {
    auto w = Find(m_hWnd);
    if (!w) return;
    w->endResult = result;
    if (auto* d = static_cast<DialogWidget*>(w->widget)) d->finish(result);
}

namespace framework::detail {

// Builds, initialises and shows the dialog; false when it has no template.
bool StartDialogWindow(CDialog* dialog) {
    auto w = CreateDialogWindow(dialog);
    if (!w) return false;
    LRESULT focusFirst = Deliver(*w, WM_INITDIALOG, 0, 0);
    if (w->endResult || !Find(w->handle())) return true;
    w->widget->show();
    w->widget->activateWindow();
    kernel::SetForegroundWindowHandle(w->handle());
    if (focusFirst) {
        for (auto& c : w->children)
            if (c->widget && (c->widget->focusPolicy() & Qt::TabFocus) && c->widget->isVisible()) {
                c->widget->setFocus(Qt::TabFocusReason);
                break;
            }
    }
    return true;
}

}  // namespace framework::detail

INT_PTR CDialog::DoModal() {
    if (!StartDialogWindow(this)) return -1;
    auto w = Find(m_hWnd);
    if (!w) return -1;
    if (!w->endResult) {
        if (auto* automation = framework::CurrentAutomation()) automation->ModalLoopStarting(*this);
        w->inModalLoop = true;
        auto* widget = static_cast<DialogWidget*>(w->widget);
        if (widget->isModal()) {
            widget->exec();
        } else {
            // The main window blocks nothing else: the same loop, without the modality.
            QEventLoop loop;
            QObject::connect(widget, &QDialog::finished, &loop, &QEventLoop::quit);
            if (!w->endResult) loop.exec();
        }
        w->inModalLoop = false;
    }
    INT_PTR result = w->endResult.value_or(-1);
    DestroyDialogWindow(this);
    return result;
}
