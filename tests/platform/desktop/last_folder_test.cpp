// The remembered folder's settings file never destroys what stands in its place: a FIFO, a
// folder or a dangling link is left as it is, a link to a regular file keeps that file (and its
// other lines), a file too large to be ours is not rewritten, our own file is replaced whole.
// Nothing blocks on a FIFO, the file is read once, and with no home nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/desktop/desktop.h"

namespace fs = std::filesystem;
using desktop::RememberedFolder;
using desktop::RememberFolderOf;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

class LastFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "brevitone-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        m_root = t;
        m_config = m_root / "config";
        fs::create_directories(m_config / "brevitone");
        m_ini = m_config / "brevitone" / "brevitone.ini";
        fs::create_directories(m_root / "music" / "a");
        fs::create_directories(m_root / "music" / "b");
        setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    // A file in folder `name` of the music folder was opened.
    void Opened(const char* name) { RememberFolderOf(Q(m_root / "music" / name / "x.wav")); }
    QString Folder(const char* name) { return Q(m_root / "music" / name); }
    // Nothing but the settings file (no temporary left beside it).
    void OnlyTheFileBesideIt() {
        for (const auto& e : fs::directory_iterator(m_ini.parent_path()))
            EXPECT_EQ(e.path(), m_ini) << "left beside the settings: " << e.path();
    }

    fs::path m_root, m_config, m_ini;
};

TEST_F(LastFolder, ANewFileIsMadeAndReadBack) {
    fs::remove(m_ini);
    EXPECT_TRUE(RememberedFolder().isEmpty());
    Opened("a");
    EXPECT_EQ(RememberedFolder(), Folder("a"));
    EXPECT_EQ(Slurp(m_ini), "[files]\nlastFolder=" + Folder("a").toStdString() + "\n");
    OnlyTheFileBesideIt();
}

// A name with what INI files quote or escape reads back the same, here and in Qt's settings
// (the program's earlier versions).
TEST_F(LastFolder, AnOddNameReadsBackTheSame) {
    const char* odd = "@odd; name, = \"x\" \\ \u00e9t\u00e9 ";
    fs::create_directories(m_root / "music" / odd);
    Opened(odd);
    fs::path other = m_root / "other";
    fs::create_directories(other / "brevitone");
    fs::copy_file(m_ini, other / "brevitone" / "brevitone.ini");
    setenv("XDG_CONFIG_HOME", other.c_str(), 1);
    EXPECT_EQ(RememberedFolder(), Folder(odd));
    QSettings qt(Q(m_ini), QSettings::IniFormat);
    EXPECT_EQ(qt.value(QStringLiteral("files/lastFolder")).toString(), Folder(odd));
}

TEST_F(LastFolder, OurOwnFileIsReplacedWholeWithItsOtherLinesKept) {
    const std::string before =
        "; notes of the user\n[general]\nsize=3\n\n[files]\nother=1\n"
        "lastFolder=" +
        Folder("a").toStdString() + "\n[later]\nz=9\n";
    Put(m_ini, before);
    chmod(m_ini.c_str(), 0640);
    struct stat st {};
    ASSERT_EQ(stat(m_ini.c_str(), &st), 0);
    ino_t inode = st.st_ino;
    EXPECT_EQ(RememberedFolder(), Folder("a"));
    Opened("b");
    std::string after = before;
    after.replace(after.find(Folder("a").toStdString()), Folder("a").size(),
                  Folder("b").toStdString());
    EXPECT_EQ(Slurp(m_ini), after);
    ASSERT_EQ(stat(m_ini.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, inode) << "written in place rather than replaced";
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    OnlyTheFileBesideIt();
}

TEST_F(LastFolder, ALinkToARegularFileKeepsTheLinkAndTheFilesOtherContent) {
    fs::path target = m_root / "dotfiles-settings";
    Put(target, "# kept by hand\n[files]\nx=1\n");
    fs::create_symlink(target, m_ini);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    ino_t inode = st.st_ino;
    Opened("a");
    EXPECT_TRUE(fs::is_symlink(m_ini));
    EXPECT_EQ(fs::read_symlink(m_ini), target);
    EXPECT_EQ(Slurp(target),
              "# kept by hand\n[files]\nx=1\nlastFolder=" + Folder("a").toStdString() + "\n");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
}

// What is not a regular file is neither opened for long nor replaced: nothing is kept in it.
TEST_F(LastFolder, WhatIsNotARegularFileIsLeftAsItIs) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& ini, const fs::path& root);
        fs::file_type type;  // of what the settings path names, not following a link
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& ini, const fs::path&) { mkfifo(ini.c_str(), 0600); },
         fs::file_type::fifo},
        {"a link to a FIFO",
         [](const fs::path& ini, const fs::path& root) {
             mkfifo((root / "fifo").c_str(), 0600);
             fs::create_symlink(root / "fifo", ini);
         },
         fs::file_type::symlink},
        {"a folder", [](const fs::path& ini, const fs::path&) { fs::create_directory(ini); },
         fs::file_type::directory},
        {"a link to a folder",
         [](const fs::path& ini, const fs::path& root) {
             fs::create_directory(root / "folder");
             fs::create_symlink(root / "folder", ini);
         },
         fs::file_type::symlink},
        {"a dangling link",
         [](const fs::path& ini, const fs::path& root) {
             fs::create_symlink(root / "nothing-here", ini);
         },
         fs::file_type::symlink},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case its own settings file: the file is read once.
        fs::path config = m_root / ("config" + std::to_string(++n));
        fs::create_directories(config / "brevitone");
        fs::path ini = config / "brevitone" / "brevitone.ini";
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        fs::create_directories(m_root / ("case" + std::to_string(n)));
        c.make(ini, m_root / ("case" + std::to_string(n)));
        EXPECT_TRUE(RememberedFolder().isEmpty());
        Opened("a");
        EXPECT_EQ(fs::symlink_status(ini).type(), c.type);
        if (c.type == fs::file_type::symlink) {
            EXPECT_FALSE(fs::is_regular_file(ini));
            EXPECT_FALSE(fs::exists(m_root / ("case" + std::to_string(n)) / "nothing-here"));
        }
    }
}

TEST_F(LastFolder, AFileTooLargeToBeOursIsReadInPartAndNotRewritten) {
    std::string big = "[files]\nlastFolder=" + Folder("a").toStdString() + "\n";
    while (big.size() < 4 * 1024 * 1024) big += "; a line of someone else's, kept as it is\n";
    Put(m_ini, big);
    EXPECT_EQ(RememberedFolder(), Folder("a"));
    Opened("b");
    EXPECT_EQ(Slurp(m_ini), big);
}

TEST_F(LastFolder, TheFileIsReadOnce) {
    Put(m_ini, "[files]\nlastFolder=" + Folder("a").toStdString() + "\n");
    EXPECT_EQ(RememberedFolder(), Folder("a"));
    Put(m_ini, "[files]\nlastFolder=" + Folder("b").toStdString() + "\n");
    EXPECT_EQ(RememberedFolder(), Folder("a"));
}

TEST_F(LastFolder, WithNoHomeNothingIsWritten) {
    const fs::path rootConfig = "/.config/brevitone";
    if (fs::exists(rootConfig)) GTEST_SKIP() << rootConfig << " exists already";
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    Opened("a");
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
    EXPECT_FALSE(fs::exists(rootConfig));
}

}  // namespace
