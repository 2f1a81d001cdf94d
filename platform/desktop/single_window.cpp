// The command line, and one window for the desktop: a launch while a window runs hands its
// files to that window over the session bus (org.freedesktop.Application, as desktops use it)
// and ends. Files the player does not take are said, in the window and on stderr.
#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/desktop/desktop.h"

namespace desktop {

namespace {

const QString kApplication = QStringLiteral("org.freedesktop.Application");

// The bus name is the program's app id, its object the id as a path (as desktops call it).
QString BusName() { return hooks::ToQString(ProgramIdentity().appId); }
QString ObjectPath() {
    return QLatin1Char('/') + QString(BusName()).replace(QLatin1Char('.'), QLatin1Char('/'));
}
QString BusyError() { return BusName() + QStringLiteral(".Error.Busy"); }

// The program's name on stderr and in the usage.
QByteArray Command() {
    QByteArray command = hooks::ToQString(ProgramIdentity().command).toLocal8Bit();
    return command.isEmpty() ? QByteArrayLiteral("player") : command;
}

constexpr char kUsage[] =
    "Usage: %s [OPTION]... [FILE | URI]\n"
    "Play a WAV file, streamed from disk. FILE or a file:// URI is opened and played.\n"
    "A launch while a window runs hands FILE to that window and ends.\n"
    "\n"
    "  -h, --help        show this help and exit\n"
    "  -v, --version     show the version and exit\n"
    "      --new-window  open a window of its own even when one runs\n"
    "      --            the arguments after it are files, even when they start with '-'\n";

constexpr char kIntrospection[] = R"(
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
)";

QStringList given;       // files for the window, until it is up
bool newWindow = false;  // --new-window
QStringList handed;      // the last files handed over before the window was up
bool windowUp = false;   // the window has taken the command line's files

void Box(const QString& text, UINT icon) {
    std::u16string shown = hooks::FromQString(text);
    AfxMessageBox(shown.c_str(), MB_OK | icon);
}

void RaiseWindow() {
    if (QWidget* w = PlayerWidget()) {
        w->showNormal();
        w->raise();
        w->activateWindow();
    }
}

// The window takes no file while a dialog of its own runs over it (OPEN's, a message box).
bool WindowBusy() {
    QWidget* modal = QApplication::activeModalWidget();
    return windowUp && modal && modal != PlayerWidget();
}

class ApplicationObject : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return QLatin1String(kIntrospection); }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
        if (m.type() != QDBusMessage::MethodCallMessage) return false;
        QDBusMessage reply;
        bool open = m.member() == QLatin1String("Open") && m.arguments().size() == 2;
        bool activate = m.member() == QLatin1String("Activate");
        if (m.interface() != kApplication || (!open && !activate)) {
            reply = m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                       QStringLiteral("no method ") + m.member());
        } else if (open && WindowBusy()) {
            reply = m.createErrorReply(BusyError(), QStringLiteral("the window has a dialog open"));
        } else {
            reply = m.createReply();
            QStringList files = open ? m.arguments().at(0).toStringList() : QStringList();
            // Before the window is up they wait for it, after its own command line's.
            if (!windowUp) {
                if (!files.isEmpty()) handed = files;
                if (m.isReplyRequired()) connection.send(reply);
                return true;
            }
            // After the reply: opening may take a moment, and a box may follow.
            QTimer::singleShot(0, qApp, [files] {
                RaiseWindow();
                if (!files.isEmpty()) OpenGiven(files);
            });
        }
        if (m.isReplyRequired()) connection.send(reply);
        return true;
    }
};

// Ours for the program's life once registered.
ApplicationObject* applicationObject = nullptr;

// As the running window is given them: local paths absolute (the two may not share a working
// folder), anything else as typed.
QStringList Absolute(const QStringList& files) {
    QStringList out;
    for (const QString& f : files) {
        if (f.isEmpty()) {
            std::fprintf(stderr, "%s: an empty argument names no file; ignored\n",
                         Command().constData());
            continue;
        }
        // The name's bytes escaped, whatever they are, so the window opens exactly this file.
        QString path = LocalPathOf(f);
        out << (path.isEmpty() ? f
                               : QStringLiteral("file://") +
                                     QString::fromLatin1(PathBytes(path).toPercentEncoding("/")));
    }
    return out;
}

// True when a running window took the files; false when this launch should open its own.
bool HandedToRunningWindow(const QStringList& files) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without an app id there is no name to find a running window by.
    const QString kName = BusName(), kPath = ObjectPath();
    if (kName.isEmpty() || !bus.isConnected() || !bus.interface()) return false;
    auto registered =
        bus.interface()->registerService(kName, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (registered.isValid() && registered.value() == QDBusConnectionInterface::ServiceRegistered) {
        applicationObject = new ApplicationObject;
        QObject::connect(qApp, &QObject::destroyed, [] { delete applicationObject; });
        bus.registerVirtualObject(kPath, applicationObject, QDBusConnection::SingleNode);
        return false;
    }
    QDBusMessage call =
        files.isEmpty()
            ? QDBusMessage::createMethodCall(kName, kPath, kApplication, QStringLiteral("Activate"))
            : QDBusMessage::createMethodCall(kName, kPath, kApplication, QStringLiteral("Open"));
    if (!files.isEmpty()) call << Absolute(files);
    call << QVariantMap();
    // A window that does not answer soon is stuck: this launch opens a window of its own.
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    std::fprintf(stderr,
                 "%s: the running window did not take the file (%s); opening a "
                 "window of its own\n",
                 Command().constData(), reply.errorMessage().toLocal8Bit().constData());
    return false;
}

}  // namespace

void OpenGiven(const QStringList& files) {
    QStringList named;
    for (const QString& f : files)
        if (!f.isEmpty()) named << f;
    if (named.size() < files.size())
        std::fprintf(stderr, "%s: an empty argument names no file; ignored\n",
                     Command().constData());
    if (named.isEmpty()) return;
    const QString first = named.takeFirst();
    QString refusal;
    const QString path = LocalPathOf(first, &refusal);
    if (path.isEmpty()) {
        std::fprintf(stderr, "%s: not a local file: %s (%s)\n", Command().constData(),
                     PathBytes(first).constData(), refusal.toUtf8().constData());
        Box(hooks::ToQString(ProgramIdentity().notLocalFile) + QStringLiteral("\n\n") + first +
                QLatin1Char('\n') + refusal +
                QStringLiteral(": only files on this computer are opened"),
            MB_ICONERROR);
    } else {
        OpenAndPlay(path);
    }
    if (named.isEmpty()) return;
    for (const QString& f : named)
        std::fprintf(stderr, "%s: one file at a time; not opened: %s\n", Command().constData(),
                     PathBytes(f).constData());
    Box(QStringLiteral("One file at a time: only the first was opened. Not opened:\n\n") +
            named.join(QLatin1Char('\n')),
        MB_ICONINFORMATION);
}

namespace {

QString Clock(std::uint64_t seconds) {
    auto two = [](std::uint64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (seconds >= 3600)
        return QString::number(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) +
               QLatin1Char(':') + two(seconds % 60);
    return QString::number(seconds / 60) + QLatin1Char(':') + two(seconds % 60);
}

// What a screen reader says of the controls: the slider's position as a time ("1:23 of 3:00")
// rather than a count of steps, and what the slider and the path box are.
void NameForScreenReaders() {
    QWidget* window = PlayerWidget();
    const QList<QLineEdit*> edits =
        window ? window->findChildren<QLineEdit*>() : QList<QLineEdit*>();
    // The player's one text box holds the path of its file.
    if (edits.size() == 1 && edits.first()->accessibleName().isEmpty())
        edits.first()->setAccessibleName(QStringLiteral("File path"));
    QWidget* slider = PlayerSlider();
    if (!slider) return;
    slider->setAccessibleName(QStringLiteral("Position"));
    hooks::SetSpokenPosition(PlayerSliderWindow(), [](int position) {
        DESKTOPPLAYERSTATE s = State();
        if (!s.fileReady || s.sampleRate == 0) return QStringLiteral("no file");
        std::uint64_t frame = FrameAtSliderPosition(position);
        return Clock(std::min(frame, s.lengthFrames) / s.sampleRate) + QStringLiteral(" of ") +
               Clock(s.lengthFrames / s.sampleRate);
    });
}

}  // namespace

void WindowUp() {
    windowUp = true;
    NameForScreenReaders();
    OpenGiven(std::exchange(given, {}));
    if (!handed.isEmpty()) OpenGiven(std::exchange(handed, {}));
}

int TakeCommandLine(int argc, char** argv) {
    QStringList args;
    // A name's bytes kept whatever they are: Linux file names need not be UTF-8.
    for (int i = 0; i < argc; ++i) args << PathFromBytes(QByteArray(argv[i]));
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    QCommandLineOption ownWindow(QStringLiteral("new-window"));
    parser.addOptions({help, version, ownWindow});
    // Qt's own options, which QApplication takes: not ours to refuse.
    for (const char* name :
         {"style", "stylesheet", "platform", "platformpluginpath", "platformtheme", "plugin",
          "display", "qwindowgeometry", "qwindowtitle", "qwindowicon", "session", "geometry",
          "title", "name"}) {
        QCommandLineOption qt(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption qt(QString::fromLatin1(name));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    if (!parser.parse(args)) {
        std::fprintf(stderr, "%s: %s\n", Command().constData(),
                     parser.errorText().toLocal8Bit().constData());
        // A file whose name starts with a dash is opened after "--".
        for (const QString& option : parser.unknownOptionNames())
            for (const QString& dashed : {QLatin1Char('-') + option, QStringLiteral("--") + option})
                if (QFileInfo(dashed).isFile())
                    std::fprintf(stderr, "%s: to open the file %s: %s -- %s\n",
                                 Command().constData(), dashed.toLocal8Bit().constData(),
                                 Command().constData(), dashed.toLocal8Bit().constData());
        std::fprintf(stderr, kUsage, Command().constData());
        return 2;
    }
    if (parser.isSet(help)) {
        std::printf(kUsage, Command().constData());
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", Command().constData(),
                    hooks::ToQString(ProgramIdentity().version).toLocal8Bit().constData());
        return 0;
    }
    given = parser.positionalArguments();
    newWindow = parser.isSet(ownWindow);
    return -1;
}

bool HandOverToRunningWindow() { return !newWindow && HandedToRunningWindow(given); }

}  // namespace desktop
