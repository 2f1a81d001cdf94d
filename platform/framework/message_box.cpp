// Message boxes: Qt's, modal over the application's main window.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "platform/framework/automation.h"
#include "platform/framework/internal.h"

namespace framework::detail {

namespace {

QWidget* MainWidget() {
    CWinApp* app = AfxGetApp();
    // The main window pointer may outlive its dialog: it is only compared, never followed.
    if (auto w = app ? FindByObject(app->m_pMainWnd) : nullptr; w && w->widget) return w->widget;
    return QApplication::activeWindow();
}

QString Caption(QWidget* owner) {
    return owner ? owner->windowTitle() : QCoreApplication::applicationName();
}

int Show(const std::u16string& text, UINT type) {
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
    return IDOK;
}

bool Answered(const std::u16string& text, UINT type, int& result) {
    auto* automation = framework::CurrentAutomation();
    return automation && automation->AnswerMessageBox(text, type, result);
}

}  // namespace

}  // namespace framework::detail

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
