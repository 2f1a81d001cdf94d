// Heap through OPEN's file dialog (Qt's own, offscreen): what stays allocated after each OPEN,
// once the first few have loaded what Qt loads once.
//   dialog_memory [OPENS]   prints the heap in use (mallinfo2) after 1, 2, 5, 10, 20 ... OPENs
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/framework/framework.h"
#include "platform/framework/testing/framework_testing.h"

namespace ft = framework::testing;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int opens = argc > 1 ? std::atoi(argv[1]) : 200;
    std::string dir = (fs::temp_directory_path() / "brevitone-dialog-memory-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    for (int i = 0; i < 20; ++i)
        std::ofstream(dir + "/take " + std::to_string(i) + ".wav") << "RIFF";
    ft::EnsureApplication();
    // The offscreen platform's words on each dialog are not what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    auto heap = [] { return static_cast<long>(mallinfo2().uordblks); };
    long base = 0;
    for (int n = 1; n <= opens; ++n) {
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, qApp, [poll, &dir, n] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            poll->stop();
            poll->deleteLater();
            d->setDirectory(QString::fromStdString(dir));
            ft::ProcessEventsUntil([] { return false; }, 20);  // the listing fills in
            d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QStringLiteral("take %1.wav").arg(n % 20));
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
        });
        poll->start(5);
        CFileDialog dialog(TRUE, u"wav", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                           u"(*.wav)|*.wav||", nullptr);
        if (dialog.DoModal() != IDOK) return 1;
        ft::ProcessEvents();
        if (n == 5) base = heap();
        if (n == 1 || n == 2 || n == 5 || n % 50 == 0)
            std::printf("after %4d OPENs: heap %8ld KiB, %+.1f KiB per OPEN since the 5th\n", n,
                        heap() / 1024, n > 5 ? (heap() - base) / 1024.0 / (n - 5) : 0.0);
    }
    fs::remove_all(dir);
    // Without the exit's clean-up, a heap profiler (heaptrack) sees what is still held.
    std::fflush(stdout);
    std::_Exit(0);
}
