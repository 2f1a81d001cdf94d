// Message boxes: Qt's, modal over the application's main window. One box at a time: a box asked
// for while one is up (its modal loop runs the events that asked) is not nested in it, it is
// said in one box after it. Every box has only OK, so none waits for an answer it needs.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <vector>

#include "platform/framework/automation.h"
#include "platform/framework/desktop_hooks.h"
#include "platform/framework/internal.h"

namespace framework::detail {

namespace {

// The texts of the boxes asked for while one was up, the first few of them in full.
constexpr std::size_t kListed = 4;
bool showing = false;
std::vector<std::u16string> later;
UINT laterType = MB_OK;
std::size_t laterUnlisted = 0;

QWidget* MainWidget() {
    CWinApp* app = AfxGetApp();
    // The main window pointer may outlive its dialog: it is only compared, never followed.
    if (auto w = app ? FindByObject(app->m_pMainWnd) : nullptr; w && w->widget) return w->widget;
    return QApplication::activeWindow();
}

QString Caption(QWidget* owner) {
    return owner ? owner->windowTitle() : QCoreApplication::applicationName();
}

void ShowOne(const std::u16string& text, UINT type) {
    QWidget* owner = MainWidget();
    QMessageBox box(owner);
    box.setWindowTitle(Caption(owner));
    box.setText(ToQString(text));
    box.setTextFormat(Qt::PlainText);
    switch (type & 0xF0) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void Later(const std::u16string& text, UINT type) {
    for (const std::u16string& t : later)
        if (t == text) return;  // said once is enough
    if (later.empty()) laterType = type;
    if (later.size() < kListed)
        later.push_back(text);
    else
        ++laterUnlisted;
}

// The boxes asked for while the last was up, as one.
std::u16string TakeLater() {
    std::u16string text;
    for (const std::u16string& t : later) text += (text.empty() ? u"" : u"\n\n") + t;
    if (laterUnlisted > 0)
        text += u"\n\n" + FromQString(QStringLiteral("(and %1 more)").arg(laterUnlisted));
    later.clear();
    laterUnlisted = 0;
    return text;
}

int Show(const std::u16string& text, UINT type) {
    if (showing) {
        Later(text, type);
        return IDOK;
    }
    showing = true;
    ShowOne(text, type);
    while (!later.empty()) {
        UINT nextType = laterType;
        ShowOne(TakeLater(), nextType);
    }
    showing = false;
    return IDOK;
}

bool Answered(const std::u16string& text, UINT type, int& result) {
    auto* automation = framework::CurrentAutomation();
    return automation && automation->AnswerMessageBox(text, type, result);
}

}  // namespace

}  // namespace framework::detail

namespace framework::hooks {

void DropLaterMessageBoxes() {
    detail::later.clear();
    detail::laterUnlisted = 0;
}

}  // namespace framework::hooks

using namespace framework::detail;

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
    std::u16string shown = text ? text : u"";
    if (int result = 0; Answered(shown, type, result)) return result;
    if (!OnWindowThread()) {
        // Out of the task queue first, so the box's own loop does not run inside it.
        RunOnWindowThread(
            [shown, type] { QTimer::singleShot(0, qApp, [shown, type] { Show(shown, type); }); });
        return 0;
    }
    EnsureApplication();
    return Show(shown, type);
}
