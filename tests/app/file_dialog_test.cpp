// OPEN's file dialog where the desktop offers none (Qt's own, on the offscreen platform): typed
// names taken literally, the default extension only for a name that is not there, the folder of
// the last file opened, and a listing that opens no file (so a special file can never block it).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/framework/framework.h"
#include "platform/framework/testing/framework_testing.h"
#include "platform/kernel/debug_output.h"

namespace ft = framework::testing;
namespace fs = std::filesystem;

namespace {

fs::path MakeTempDir(const char* name) {
    std::string t = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    return t;
}

// Before anything reads the settings: they live under a folder of this run's own.
const fs::path kConfig = [] {
    fs::path p = MakeTempDir("brevitone-config");
    setenv("XDG_CONFIG_HOME", p.c_str(), 1);
    return p;
}();

void Touch(const fs::path& p, const std::string& bytes = "RIFF....WAVE") {
    std::ofstream(p, std::ios::binary) << bytes;
}

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

QFileDialog* ShownFileDialog() {
    return qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
}

// OPEN's dialog, as the player makes it; `drive` runs once it is up and must end it.
std::optional<std::string> RunOpenDialog(std::function<void(QFileDialog&)> drive) {
    ft::EnsureApplication();
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, drive] {
        QFileDialog* d = ShownFileDialog();
        if (!d) return;
        poll->stop();
        poll->deleteLater();
        drive(*d);
    });
    poll->start(10);
    CFileDialog dialog(TRUE, u"wav", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       u"(*.wav)|*.wav||", nullptr);
    if (dialog.DoModal() != IDOK) return std::nullopt;
    std::string bytes;  // the name exactly, whatever bytes it holds
    if (!kernel::PathToBytes(dialog.GetPathName().str(), bytes)) return "(names no file)";
    return bytes;
}

void Type(QFileDialog& d, const QString& text) {
    auto* edit = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
}

// What the Open button does.
void PressOpen(QFileDialog& d) { QMetaObject::invokeMethod(&d, "accept", Qt::QueuedConnection); }

struct TypedName {
    const char* typed;
    const char* chosen;  // relative to the folder
};

TEST(FileDialog, TypedNamesAreTakenLiterallyAndOnlyMissingNamesGetTheExtension) {
    fs::path dir = MakeTempDir("brevitone-names");
    for (const char* f : {"it's a \"quoted\" file.wav", "noext", "fresh.wav", "LOUD.WAV", "a.b",
                          "Mixed.Wav", "both.wav", "both.WAV"})
        Touch(dir / f);
    const TypedName cases[] = {
        {"it's a \"quoted\" file.wav", "it's a \"quoted\" file.wav"},  // not a list of names
        {"noext", "noext"},                                            // there: no .wav added
        {"fresh", "fresh.wav"},          // not there as typed: the extension completes it
        {"brand new", "brand new.wav"},  // a new name is completed too
        {"LOUD.WAV", "LOUD.WAV"},
        {"LOUD", "LOUD.WAV"},    // the file there, whatever the case of its extension
        {"Mixed", "Mixed.Wav"},  // ...
        {"both", "both.wav"},    // the extension as given first, when both are there
        {"loud", "loud.wav"},    // the name itself keeps its case: not there, so completed
        {"a.b", "a.b"},
    };
    for (const TypedName& c : cases) {
        auto chosen = RunOpenDialog([&](QFileDialog& d) {
            d.setDirectory(Q(dir));
            Type(d, QString::fromUtf8(c.typed));
            PressOpen(d);
        });
        ASSERT_TRUE(chosen) << c.typed;
        EXPECT_EQ(*chosen, (dir / c.chosen).string()) << "typed: " << c.typed;
    }
    // A full path to a file elsewhere is that file.
    fs::path other = MakeTempDir("brevitone-other");
    Touch(other / "x y.wav");
    auto chosen = RunOpenDialog([&](QFileDialog& d) {
        d.setDirectory(Q(dir));
        Type(d, Q(other / "x y.wav"));
        PressOpen(d);
    });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (other / "x y.wav").string());
    fs::remove_all(dir);
    fs::remove_all(other);
}

TEST(FileDialog, StartsInTheFolderOfTheLastFileOpenedAndRemembersItInTheConfigFolder) {
    fs::path dir = MakeTempDir("brevitone-last");
    Touch(dir / "song.wav");
    ASSERT_TRUE(RunOpenDialog([&](QFileDialog& d) {
        Type(d, Q(dir / "song.wav"));
        PressOpen(d);
    }));
    QString startedIn;
    EXPECT_FALSE(RunOpenDialog([&](QFileDialog& d) {
        startedIn = d.directory().absolutePath();
        d.reject();
    }));
    EXPECT_EQ(startedIn, Q(dir));
    std::ifstream ini(kConfig / "brevitone" / "brevitone.ini");
    std::string all((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("lastFolder=" + dir.string()), std::string::npos) << all;
    fs::remove_all(dir);
}

TEST(FileDialog, TheWavFilterMatchesAnyLetterCase) {
    fs::path dir = MakeTempDir("brevitone-case");
    for (const char* f : {"a.wav", "B.WAV", "c.Wav", "d.txt"}) Touch(dir / f);
    QStringList shown;
    RunOpenDialog([&](QFileDialog& d) {
        d.setDirectory(Q(dir));
        auto* model = d.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        ft::ProcessEventsUntil([&] { return model->rowCount(model->index(Q(dir))) >= 3; });
        QModelIndex root = model->index(Q(dir));
        for (int r = 0; r < model->rowCount(root); ++r) {
            QModelIndex i = model->index(r, 0, root);
            // The model keeps filtered names but disables them.
            if (model->flags(i) & Qt::ItemIsEnabled) shown << i.data().toString();
        }
        d.reject();
    });
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"B.WAV", "a.wav", "c.Wav"}));
    fs::remove_all(dir);
}

// The names the dialog's list shows for a folder, as a person reads them.
std::string ListedNames(QFileDialog& d, const QString& folder, int atLeast) {
    d.setDirectory(folder);
    auto* view = d.findChild<QListView*>(QStringLiteral("listView"));
    if (!view) return "(no list)";
    QAbstractItemModel* model = view->model();
    ft::ProcessEventsUntil([&] { return model->rowCount(view->rootIndex()) >= atLeast; });
    QStringList names;
    for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
        QModelIndex i = model->index(r, 0, view->rootIndex());
        names << (model->flags(i) & Qt::ItemIsEnabled ? i.data().toString()
                                                      : "(" + i.data().toString() + ")");
    }
    names.sort();
    return names.join(QLatin1Char('|')).toStdString();
}

// Picks the listed name as a click does: the selection, and the name box it fills.
bool Pick(QFileDialog& d, const QString& shown) {
    auto* view = d.findChild<QListView*>(QStringLiteral("listView"));
    if (!view) return false;
    QAbstractItemModel* model = view->model();
    for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
        QModelIndex i = model->index(r, 0, view->rootIndex());
        if (i.data().toString() != shown) continue;
        view->setFocus();  // as a click leaves it: the name box is filled from the list
        view->selectionModel()->setCurrentIndex(
            i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    return false;
}

// Linux names are bytes: one that is not UTF-8 is listed readably (each stray byte as \xHH),
// and picked or typed it is that file exactly, not the decoy a lossy decoding (U+FFFD) names.
TEST(FileDialog, ANameThatIsNotUtf8IsListedReadablyAndChosenExactly) {
    fs::path dir = MakeTempDir("brevitone-bytes");
    const std::string bad = "bad\xff\xfe.wav";
    const std::string decoy = "bad\xef\xbf\xbd\xef\xbf\xbd.wav";
    for (const std::string& f :
         {bad, decoy, std::string("plain.wav"), std::string("notes\xff.txt")})
        Touch(dir / f);
    std::string listed;
    ASSERT_FALSE(RunOpenDialog([&](QFileDialog& d) {
        listed = ListedNames(d, Q(dir), 3);
        d.reject();
    }));
    // The filter leaves out what it does not match, as it does for the names Qt lists.
    EXPECT_EQ(listed, "bad\\xFF\\xFE.wav|bad\xef\xbf\xbd\xef\xbf\xbd.wav|plain.wav");

    struct Picked {
        const char* shown;
        bool enter;  // Enter on it, or the Open button
        std::string chosen;
    };
    const Picked picks[] = {
        {"bad\\xFF\\xFE.wav", false, bad},
        {"bad\\xFF\\xFE.wav", true, bad},
        {"bad\xef\xbf\xbd\xef\xbf\xbd.wav", false, decoy},
    };
    for (const Picked& p : picks) {
        auto chosen = RunOpenDialog([&](QFileDialog& d) {
            ListedNames(d, Q(dir), 3);
            if (!Pick(d, QString::fromUtf8(p.shown))) {
                d.reject();
            } else if (p.enter) {
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(d.findChild<QListView*>(QStringLiteral("listView")),
                                        &enter);
            } else {
                PressOpen(d);
            }
        });
        ASSERT_TRUE(chosen) << "picked " << p.shown;
        EXPECT_EQ(*chosen, (dir / p.chosen).string())
            << "picked " << p.shown << (p.enter ? " with Enter" : "");
    }

    const TypedName cases[] = {
        {"bad\\xFF\\xFE.wav", "bad\xff\xfe.wav"},  // as listed
        {"bad\\xff\\xfe.wav", "bad\xff\xfe.wav"},  // either case of hex
        {"bad\\xFF\\xFE", "bad\xff\xfe.wav"},      // the extension completes it
        {"bad\xef\xbf\xbd\xef\xbf\xbd.wav",
         "bad\xef\xbf\xbd\xef\xbf\xbd.wav"},  // U+FFFD: the decoy itself
    };
    for (const TypedName& c : cases) {
        auto chosen = RunOpenDialog([&](QFileDialog& d) {
            d.setDirectory(Q(dir));
            Type(d, QString::fromUtf8(c.typed));
            PressOpen(d);
        });
        ASSERT_TRUE(chosen) << c.typed;
        EXPECT_EQ(*chosen, (dir / c.chosen).string()) << "typed: " << c.typed;
    }
    // A full path typed in another folder.
    auto chosen = RunOpenDialog([&](QFileDialog& d) {
        d.setDirectory(QDir::tempPath());
        Type(d, Q(dir) + QStringLiteral("/bad\\xFF\\xFE.wav"));
        PressOpen(d);
    });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (dir / bad).string()) << "typed as a full path";
    // The next OPEN starts in its folder.
    QString startedIn;
    RunOpenDialog([&](QFileDialog& d) {
        startedIn = d.directory().absolutePath();
        d.reject();
    });
    EXPECT_EQ(startedIn, Q(dir));
    fs::remove_all(dir);
}

// Lists the folder, asks for every icon and type as the views do, and paints.
void ListWithIconsAndTypes(QFileDialog& d, const QString& folder) {
    d.setDirectory(folder);
    auto* model = d.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    ft::ProcessEventsUntil([&] { return model->rowCount(model->index(folder)) > 0; });
    QModelIndex root = model->index(folder);
    for (int r = 0; r < model->rowCount(root); ++r) {
        model->index(r, 0, root).data(Qt::DecorationRole);
        model->index(r, 2, root).data(Qt::DisplayRole);  // the type column
    }
    d.grab();
    ft::ProcessEvents();
}

TEST(FileDialog, ListingAFolderOpensNoFileInIt) {
    fs::path dir = MakeTempDir("brevitone-listing");
    // Names that say nothing of what the files hold: a sniffing dialog reads these.
    Touch(dir / "noext");
    Touch(dir / "data.unknownext");
    Touch(dir / "tune.wav");
    Touch(dir / "tune\xff.wav");  // one Qt does not list, listed here from the folder alone
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, dir.c_str(), IN_OPEN), 0);
    RunOpenDialog([&](QFileDialog& d) {
        ListWithIconsAndTypes(d, Q(dir));
        Type(d, Q(dir) + QStringLiteral("/n"));  // the name completer lists it too
        ft::ProcessEvents();
        d.reject();
    });
    std::string opened;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        for (char* p = buffer; p < buffer + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len > 0) opened += std::string(e->name) + " ";  // the folder itself is listed
            p += sizeof(inotify_event) + e->len;
        }
    close(fd);
    EXPECT_EQ(opened, "") << "the dialog opened files to list them";
    fs::remove_all(dir);
}

// A FIFO with no writer blocks whoever opens it to read, on any machine: a dialog that read
// files to list them would hang the window thread. The watchdog ends the test if it stops.
TEST(FileDialog, TypingASpecialFileFolderKeepsTheWindowResponsive) {
    ft::EnsureApplication();  // the heart's timer needs the application's event loop
    std::atomic<int> beats{0};
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        int last = -1;
        auto since = std::chrono::steady_clock::now();
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (beats != last) {
                last = beats;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(20)) {
                std::fprintf(stderr, "FAIL: the window thread has not run for 20 s\n");
                std::_Exit(1);
            }
        }
    });
    QTimer heart;
    QObject::connect(&heart, &QTimer::timeout, [&] { ++beats; });
    heart.start(20);
    // FIFOs with no writer: opening one to read its first bytes would block on any machine.
    fs::path dir = MakeTempDir("brevitone-fifos");
    for (const char* name : {"fifo", "fifo.wav", "fifo.unknownext", "fifo\xff.wav"})
        ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0) << name;
    fs::create_directory(dir / "folder");  // something the listing shows whatever it hides
    Touch(dir / "file.wav");
    RunOpenDialog([&](QFileDialog& d) {
        Type(d, Q(dir) + QStringLiteral("/"));
        ft::ProcessEvents();
        ListWithIconsAndTypes(d, Q(dir));
        Type(d, Q(dir) + QStringLiteral("/f"));  // the name completer lists them too
        ft::ProcessEvents();
        d.reject();
    });
    int before = beats;
    ft::ProcessEventsUntil([&] { return beats > before; });
    EXPECT_GT(beats, before);
    done = true;
    watchdog.join();
    fs::remove_all(dir);
}

}  // namespace
