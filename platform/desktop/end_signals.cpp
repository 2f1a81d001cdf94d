// SIGINT and SIGTERM (Ctrl+C in a terminal, the desktop logging out) end the program as the
// close box does. The handler only writes a byte to a pipe; the window thread reads it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "platform/desktop/desktop.h"

namespace desktop {

namespace {

int endPipe[2] = {-1, -1};
std::atomic<bool> endPending{false};

void OnEndSignal(int number) {
    // A second signal: the window thread did not end the program on the first, so the
    // signal's own default ends the process.
    if (endPending.exchange(true)) {
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    int saved = errno;
    char byte = static_cast<char>(number);
    [[maybe_unused]] ssize_t n = write(endPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void InstallEndSignals() {
    if (endPipe[0] >= 0 || pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(endPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char bytes[16];
        while (read(endPipe[0], bytes, sizeof bytes) > 0) {
        }
        // endPending stays set: a signal from now on ends the process at once.
        EndAsCloseBox();
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace desktop
