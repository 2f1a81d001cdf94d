// The desktop's ways into the player: the file on the command line, files dropped on the window,
// and the commands the media-player bus sends, each delivered as the window's own controls send
// it. The player says when its state changed (from the timer thread too: the end of a file, a
// lost device); the state is read then, on the window thread, so the bus can say what changed.
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

#include "platform/desktop/desktop.h"
#include "platform/kernel/debug_output.h"

namespace desktop {

namespace {

DESKTOPPLAYER player;
DESKTOPPLAYERSTATE lastState;
Watcher watcher;
// A read of the state is posted and not run yet: the changes told meanwhile are in it.
std::atomic<bool> checkPosted{false};

// What the player calls on a change, from any thread: one read of the state on the window
// thread for any number of changes told before it runs.
void Changed() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || checkPosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        app,
        [] {
            checkPosted = false;
            CheckState();
        },
        Qt::QueuedConnection);
}

void Command(UINT id) {
    HWND w = PlayerWindow();
    if (!w || id == 0) return;
    HWND control = GetDlgItem(w, static_cast<int>(id));
    hooks::Deliver(w, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                   reinterpret_cast<LPARAM>(control));
}

// The URIs of a drag, the first local file first (as its path); empty when none is a local
// file. The URI list as it came, when the drag carries one: its escapes are a name's bytes,
// whatever they are.
QStringList DroppedFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    QStringList uris;
    const QString kUriList = QStringLiteral("text/uri-list");
    if (data->hasFormat(kUriList)) {
        for (QByteArray line : data->data(kUriList).split('\n')) {
            line = line.trimmed();
            if (!line.isEmpty() && !line.startsWith('#')) uris << PathFromBytes(line);
        }
    } else {
        for (const QUrl& url : data->urls()) uris << url.toString(QUrl::FullyEncoded);
    }
    QStringList others;
    QString first;
    for (const QString& uri : uris) {
        const bool file = uri.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
        const QString path = file ? LocalPathOf(uri) : QString();
        if (first.isEmpty() && !path.isEmpty() && !QFileInfo(path).isDir())
            first = path;
        else
            others << (path.isEmpty() ? uri : path);
    }
    if (first.isEmpty()) return {};
    return QStringList{first} + others;
}

// Sees every event of the application for the drops on the player window.
class DesktopEvents : public QObject {
  protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                return drag(target, static_cast<QDropEvent*>(event));
            default:
                return false;
        }
    }

  private:
    static bool drag(QObject* target, QDropEvent* event) {
        auto* widget = qobject_cast<QWidget*>(target);
        QWidget* playerWidget = PlayerWidget();
        if (!widget || !playerWidget || widget->window() != playerWidget) return false;
        // Only while the window takes input: not under a modal dialog of its own.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != playerWidget) return false;
        QStringList files = DroppedFiles(event->mimeData());
        if (files.isEmpty()) return false;  // text drops go to the path box as before
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (event->type() == QEvent::Drop)
            // After the drop has been answered: opening may take a moment.
            QTimer::singleShot(0, qApp, [files] { OpenGiven(files); });
        return true;
    }
};

QPointer<DesktopEvents> events;

// The framework's start and its file dialog reach the desktop through these, from before main.
[[maybe_unused]] const bool hooksInstalled = [] {
    hooks::DesktopHooks h;
    h.takeCommandLine = TakeCommandLine;
    h.handOver = HandOverToRunningWindow;
    h.started = InstallEndSignals;
    h.rememberedFolder = RememberedFolder;
    h.chosen = RememberFolderOf;
    hooks::SetDesktopHooks(std::move(h));
    return true;
}();

void Connect() {
    if (!Live()) return;
    if (!events) {
        events = new DesktopEvents;
        events->setParent(qApp);
        qApp->installEventFilter(events);
    }
    if (QWidget* w = PlayerWidget()) w->setAcceptDrops(true);
    lastState = State();
    if (player.watch) player.watch(Changed);
    StartMediaPlayerBus();

    static bool commandLineDone = false;
    if (commandLineDone) return;
    commandLineDone = true;
    WindowUp();
}

}  // namespace

HWND PlayerWindow() {
    if (!player.window) return nullptr;
    HWND w = player.window();
    return hooks::WidgetOf(w) ? w : nullptr;
}

HWND PlayerSliderWindow() {
    HWND w = PlayerWindow();
    if (!w || player.sliderId == 0) return nullptr;
    return GetDlgItem(w, static_cast<int>(player.sliderId));
}

bool Live() { return PlayerWindow() != nullptr; }

QWidget* PlayerWidget() { return hooks::WidgetOf(PlayerWindow()); }

QWidget* PlayerSlider() { return hooks::WidgetOf(PlayerSliderWindow()); }

DESKTOPPLAYERSTATE State() {
    if (!Live() || !player.state) return {};
    return player.state();
}

std::uint64_t FrameAtSliderPosition(int position) {
    return Live() && player.frameAtSliderPosition ? player.frameAtSliderPosition(position) : 0;
}

void Play() { Command(player.playId); }
void Pause() { Command(player.pauseId); }
void Stop() { Command(player.stopId); }

bool SetVolume(double volume) { return Live() && player.setVolume && player.setVolume(volume); }
double Volume() { return Live() && player.volume ? player.volume() : -1.0; }

void SeekToFrame(std::uint64_t frame) {
    HWND w = PlayerWindow();
    if (!w) return;
    DESKTOPPLAYERSTATE s = State();
    if (!s.fileReady) return;
    HWND slider = PlayerSliderWindow();
    if (!slider || !player.sliderPositionOf) return;
    const LONG position = player.sliderPositionOf(frame);
    SendMessageW(slider, TBM_SETPOS, TRUE, static_cast<LPARAM>(position));
    // The slider's own release of a drag.
    auto thumb = static_cast<WORD>(position);
    hooks::Deliver(w, WM_HSCROLL, MAKEWPARAM(static_cast<WORD>(TB_THUMBPOSITION), thumb),
                   reinterpret_cast<LPARAM>(slider));
    hooks::Deliver(w, WM_HSCROLL, MAKEWPARAM(static_cast<WORD>(TB_ENDTRACK), 0),
                   reinterpret_cast<LPARAM>(slider));
}

void OpenAndPlay(const QString& path) {
    if (!Live() || !player.openFile) return;
    QString absolute = QFileInfo(path).absoluteFilePath();
    player.openFile(CString(hooks::FromQString(absolute)));
    RememberFolderOf(absolute);
    if (State().fileReady) Play();
}

QString PathFromBytes(const QByteArray& bytes) {
    return hooks::ToQString(kernel::PathFromBytes(bytes.toStdString()));
}

QByteArray PathBytes(const QString& path) {
    std::string bytes;
    if (!kernel::PathToBytes(hooks::FromQString(path), bytes)) return path.toUtf8();
    return QByteArray::fromStdString(bytes);
}

namespace {

// The local file a file: URI names exactly (RFC 8089), or empty with the reason.
QString FileUriPath(const QString& uri, QString* refusal) {
    auto refuse = [refusal](const char* why) {
        if (refusal) *refusal = QLatin1String(why);
        return QString();
    };
    QString rest = uri.mid(5);  // past "file:"
    if (rest.startsWith(QLatin1String("//"))) {
        qsizetype end = rest.indexOf(QLatin1Char('/'), 2);
        QString host = rest.mid(2, end < 0 ? -1 : end - 2);
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return refuse("a file on another host");
        rest = end < 0 ? QString() : rest.mid(end);
    }
    if (!rest.startsWith(QLatin1Char('/'))) return refuse("not an absolute path");
    if (rest.contains(QLatin1Char('?')) || rest.contains(QLatin1Char('#')))
        return refuse("a query or fragment names no file");
    // The escapes are the name's bytes, whatever they are; only NUL cannot be in a name.
    QByteArray encoded = PathBytes(rest);
    QByteArray bytes;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes += encoded[i];
            continue;
        }
        bool ok = false;
        int value = i + 2 < encoded.size() ? encoded.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (!ok || !isxdigit(static_cast<unsigned char>(encoded[i + 1])) ||
            !isxdigit(static_cast<unsigned char>(encoded[i + 2])))
            return refuse("a malformed escape");
        if (value == 0) return refuse("an encoded NUL in the name");
        bytes += static_cast<char>(value);
        i += 2;
    }
    return QDir::cleanPath(PathFromBytes(bytes));
}

}  // namespace

QString LocalPathOf(const QString& pathOrUri, QString* refusal) {
    if (refusal) refusal->clear();
    if (pathOrUri.isEmpty()) return {};
    // "scheme:" with a scheme of two letters or more is a URI; "C:" style names are not ours.
    int colon = pathOrUri.indexOf(QLatin1Char(':'));
    int slash = pathOrUri.indexOf(QLatin1Char('/'));
    bool uri = colon > 1 && (slash < 0 || colon < slash);
    if (uri) {
        if (pathOrUri.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            return FileUriPath(pathOrUri, refusal);
        // A path that merely contains a colon ("take:2.wav") is still a file.
        struct stat st {};
        if (stat(PathBytes(pathOrUri).constData(), &st) == 0)
            return QFileInfo(pathOrUri).absoluteFilePath();
        if (refusal) *refusal = QStringLiteral("not a file: URI");
        return {};
    }
    return QFileInfo(pathOrUri).absoluteFilePath();
}

void SetWatcher(Watcher w) { watcher = std::move(w); }

void CheckState() {
    DESKTOPPLAYERSTATE now = State();
    // The heard frame moves on by itself while playing; it alone is no change.
    DESKTOPPLAYERSTATE before = lastState;
    DESKTOPPLAYERSTATE compared = now;
    compared.heardFrame = before.heardFrame;
    lastState = now;
    if (!(compared == before) && watcher) watcher(before, now);
}

void EndAsCloseBox() {
    hooks::DropLaterMessageBoxes();
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    CWinApp* app = AfxGetApp();
    HWND main = app && app->m_pMainWnd ? app->m_pMainWnd->GetSafeHwnd() : nullptr;
    QWidget* mainWidget = hooks::WidgetOf(main);
    // Modal dialogs above the main window first, innermost first, each by its own cancel.
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || (mainWidget && modal == mainWidget)) break;
        if (HWND d = hooks::DialogOf(modal))
            hooks::Deliver(d, WM_SYSCOMMAND, SC_CLOSE, 0);
        else if (auto* q = qobject_cast<QDialog*>(modal))
            q->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal) break;  // it would not close
    }
    if (mainWidget)
        hooks::Deliver(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    else
        QCoreApplication::quit();
}

}  // namespace desktop

using namespace desktop;

void AfxSetDesktopPlayer(DESKTOPPLAYER p) {
    hooks::EnsureApplication();
    bool connecting = static_cast<bool>(p.window);
    if (!connecting) StopMediaPlayerBus();
    // The player before calls nothing more: it may go once disconnected.
    if (player.watch) player.watch(nullptr);
    player = std::move(p);
    lastState = {};
    // Once the event loop runs: by then the dialog's window is up.
    if (connecting) QTimer::singleShot(0, qApp, [] { Connect(); });
}
