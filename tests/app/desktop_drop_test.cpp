// A file dropped on the player window opens as OPEN opens a chosen file and plays, wherever on
// the window it lands (the path box included); a drop of text is still the path box's. Qt's
// own drag-and-drop events on the offscreen platform, the real dialog on SDL's dummy output.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/framework/testing/framework_testing.h"
#include "platform/kernel/debug_output.h"
#include "res/resource.h"
#include "tests/support/riff_builder.h"
#include "ui/PlayerDialog.h"

namespace ft = framework::testing;
using testsupport::TempFile;

namespace {

// Before anything reads the settings: a dropped file's folder is remembered in a folder of this
// run's own, not the user's.
const std::string kConfig = [] {
    std::string t = (std::filesystem::temp_directory_path() / "brevitone-config-XXXXXX").string();
    if (mkdtemp(t.data())) setenv("XDG_CONFIG_HOME", t.c_str(), 1);
    return t;
}();

QWidget* PlayerWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Brevitone")) return w;
    return nullptr;
}

// Enter, then drop, as the window system delivers a drag; whether each was taken.
struct DropResult {
    bool enterAccepted;
    bool dropAccepted;
};
DropResult Drop(QWidget* target, QMimeData& data) {
    QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(target, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

class DesktopDrop : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ft::EnsureApplication();
        m_previousSink = kernel::SetDebugOutputSink([](const std::string&) {});
        m_dialog = std::make_unique<PlayerDialog>();
        ASSERT_TRUE(ft::StartDialog(*m_dialog));
        AfxSetDesktopPlayer(m_dialog->DesktopPlayer());
        ft::ProcessEvents();
        m_window = PlayerWindow();
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override {
        AfxSetDesktopPlayer({});
        if (m_dialog && m_dialog->GetSafeHwnd()) {
            m_dialog->OnOK();
            ft::FinishDialog(*m_dialog);
        }
        m_dialog.reset();
        kernel::SetDebugOutputSink(m_previousSink);
    }

    bool PlayingFile(const std::u16string& path) {
        return ft::ProcessEventsUntil([&] {
            DESKTOPPLAYERSTATE s = m_dialog->DesktopState();
            return s.path == path && s.fileReady && s.playback == DESKTOPPLAYERSTATE::Playing;
        });
    }

    std::unique_ptr<PlayerDialog> m_dialog;
    QWidget* m_window = nullptr;
    kernel::DebugSink m_previousSink;
};

TempFile TenSecondWav() {
    WAVEFORMATEX f = testsupport::PcmFormat(2, 44100, 16);
    return TempFile(testsupport::MakeWav(f, testsupport::Pattern(44100 * 10 * 4, 3)));
}

QString Local(const std::u16string& path) { return QString::fromUtf16(path.data(), path.size()); }

TEST_F(DesktopDrop, AFileDroppedOnTheWindowOpensAndPlays) {
    TempFile wav = TenSecondWav();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Local(wav.Path()))});
    DropResult r = Drop(m_window, data);
    EXPECT_TRUE(r.enterAccepted);
    EXPECT_TRUE(r.dropAccepted);
    EXPECT_TRUE(PlayingFile(wav.Path()));
    EXPECT_EQ(ft::ControlText(m_dialog->GetSafeHwnd(), IDC_PATH), wav.Path());
}

TEST_F(DesktopDrop, AFileDroppedOnThePathBoxOpensItRatherThanTypingItsName) {
    TempFile wav = TenSecondWav();
    auto* pathBox = m_window->findChild<QLineEdit*>();
    ASSERT_NE(pathBox, nullptr);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Local(wav.Path()))});
    Drop(pathBox, data);
    EXPECT_TRUE(PlayingFile(wav.Path()));
    EXPECT_EQ(pathBox->text(), Local(wav.Path()));
}

// The URI list as a file manager sends it: the escapes are the name's bytes, UTF-8 or not.
TEST_F(DesktopDrop, AFileWhoseNameIsNotUtf8OpensFromItsUri) {
    WAVEFORMATEX f = testsupport::PcmFormat(2, 44100, 16);
    TempFile wav(testsupport::MakeWav(f, testsupport::Pattern(44100 * 4, 3)), "\xff\xfe.wav");
    const std::string name = wav.Utf8Path();
    ASSERT_EQ(name.substr(name.size() - 6), "\xff\xfe.wav");
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"),
                 "file://" + QByteArray::fromStdString(name).toPercentEncoding("/") + "\r\n");
    EXPECT_TRUE(Drop(m_window, data).dropAccepted);
    EXPECT_TRUE(PlayingFile(kernel::PathFromBytes(name)));
}

// One file plays at a time: the first local one opens, and one box names the rest.
TEST_F(DesktopDrop, OfSeveralFilesDroppedTheFirstPlaysAndABoxNamesTheOthers) {
    TempFile first = TenSecondWav(), second = TenSecondWav();
    ft::TakeMessageBoxes();
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("https://example.invalid/a.wav")),
                  QUrl::fromLocalFile(Local(first.Path())),
                  QUrl::fromLocalFile(Local(second.Path()))});
    EXPECT_TRUE(Drop(m_window, data).dropAccepted);
    EXPECT_TRUE(PlayingFile(first.Path()));
    std::vector<ft::MessageBoxShown> boxes;
    ft::ProcessEventsUntil([&] {
        for (auto& b : ft::TakeMessageBoxes()) boxes.push_back(b);
        return !boxes.empty();
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(second.Path()), std::u16string::npos);
    EXPECT_NE(boxes[0].text.find(u"https://example.invalid/a.wav"), std::u16string::npos);
    EXPECT_EQ(boxes[0].text.find(first.Path()), std::u16string::npos);
}

TEST_F(DesktopDrop, TextAndRemoteUrlsAreNotTakenAsFiles) {
    QMimeData text;
    text.setText(QStringLiteral("some words"));
    EXPECT_FALSE(Drop(m_window, text).dropAccepted);
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.invalid/a.wav"))});
    EXPECT_FALSE(Drop(m_window, remote).dropAccepted);
    // A file on another host, though a local file of that path exists.
    TempFile wav = TenSecondWav();
    QMimeData otherHost;
    otherHost.setData(QStringLiteral("text/uri-list"),
                      "file://otherhost" + QByteArray::fromStdString(wav.Utf8Path()) + "\r\n");
    EXPECT_FALSE(Drop(m_window, otherHost).dropAccepted);
    ft::ProcessEvents();
    EXPECT_TRUE(m_dialog->DesktopState().path.empty());
}

}  // namespace
