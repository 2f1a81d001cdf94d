// The application object and the window system's start.
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/additions/additions.h"
#include "platform/framework/desktop_hooks.h"
#include "platform/framework/internal.h"
#include "platform/framework/widgets.h"

namespace framework::detail {

extern std::atomic<std::thread::id> windowThread;
extern std::function<void()> wakeWindowThread;

namespace {

CWinApp* theApp = nullptr;

// Keys that belong to the window rather than to the focused control.
class SystemKeys : public QObject {
  protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Space || key->modifiers() != Qt::AltModifier) return false;
        auto* widget = qobject_cast<QWidget*>(target);
        auto* dialog = widget ? dynamic_cast<DialogWidget*>(widget->window()) : nullptr;
        if (!dialog) return false;
        Deliver(*dialog->window(), WM_SYSCOMMAND, SC_KEYMENU, u' ');
        return true;
    }
};

// Cross-thread tasks wake the window thread through an eventfd: the sender touches no Qt
// state, only our own queue and a file descriptor.
int wakeFd = -1;

void SetUp() {
    static bool done = false;
    if (done) return;
    done = true;
    windowThread.store(std::this_thread::get_id());

    // Template fonts missing here fall back to installed ones that cover the same texts.
    QFont::insertSubstitutions(
        QString::fromUtf16(u"宋体"),
        {QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
         QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
         QStringLiteral("AR PL UMing CN")});
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC")});

    // Owned by the application, so it goes when the application does.
    auto* systemKeys = new SystemKeys;
    systemKeys->setParent(qApp);
    qApp->installEventFilter(systemKeys);

    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd >= 0) {
        auto* notifier = new QSocketNotifier(wakeFd, QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
            eventfd_t value;
            eventfd_read(wakeFd, &value);
            DrainTasks();
        });
        wakeWindowThread = [] { eventfd_write(wakeFd, 1); };
    }
}

// Before the application object exists: both are read when it is made.
void PrepareQt() {
    // The window is small: shared-memory images gain nothing on X11, and each repaint with them
    // costs a round trip to the server that wakes Qt's event thread, twice a second in playback.
    setenv("QT_XCB_NO_MITSHM", "1", 0);
    // Wayland names the window by this id; it must match the installed desktop entry for the
    // desktop to show the program's name and icon.
    QGuiApplication::setDesktopFileName(ToQString(ProgramIdentity().appId));
}

// The program's own names, once the application object exists.
void NameApplication() {
    const PROGRAMIDENTITY& program = ProgramIdentity();
    if (!program.command.empty()) QCoreApplication::setApplicationName(ToQString(program.command));
}

}  // namespace

void EnsureApplication() {
    if (!QApplication::instance()) {
        PrepareQt();
        // Tests and tools without a display get Qt's offscreen platform.
        if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
            !std::getenv("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static std::string name = Utf8FromWide(ProgramIdentity().command);
        if (name.empty()) name = "player";
        static char* argv[] = {name.data(), nullptr};
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
        NameApplication();
    }
    SetUp();
}

QString ToQString(const std::u16string& s) { return QString::fromUtf16(s.data(), s.size()); }

std::u16string FromQString(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                          static_cast<std::size_t>(s.size()));
}

QPainter*& CurrentPaintPainter() {
    static QPainter* painter = nullptr;
    return painter;
}

}  // namespace framework::detail

using namespace framework::detail;

CWinApp::CWinApp(LPCWSTR) { theApp = this; }

CWinApp::~CWinApp() {
    if (theApp == this) theApp = nullptr;
}

// There is no help file: only an automation client hears of the command.
void CWinApp::OnHelp() {
    if (auto* automation = framework::CurrentAutomation()) automation->HelpRequested();
}

CWinApp* AfxGetApp() { return theApp; }

int AfxWinMain(int argc, char** argv) {
    static int storedArgc = argc;
    const auto& desktop = framework::hooks::Desktop();
    if (desktop.takeCommandLine)
        if (int status = desktop.takeCommandLine(argc, argv); status >= 0) return status;
    PrepareQt();
    QApplication app(storedArgc, argv);
    NameApplication();
    if (desktop.handOver && desktop.handOver()) return 0;
    SetUp();
    if (desktop.started) desktop.started();
    CWinApp* winApp = AfxGetApp();
    if (!winApp) return 1;
    if (!winApp->InitInstance()) return winApp->ExitInstance();
    app.exec();
    return winApp->ExitInstance();
}
