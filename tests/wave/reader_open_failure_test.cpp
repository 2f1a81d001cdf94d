// Why an Open failed, in words a person can act on: the system's reason for a path that does
// not lead to a readable file, the reader's own for one that is not a playable WAV file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"

namespace {

using namespace testsupport;

// Builds the expected reason from strerror when the test runs, so the rows match the C library's
// own wording instead of a fixed spelling.
std::u16string systemText(int code) { return kernel::FromUtf8(std::strerror(code)); }

class ReaderOpenFailure : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array rather
        // than a pointer to a literal.
        char tmpl[] = "/tmp/brevitone-failure-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // remove_all deletes symlinks without following them, so the link loop ends here too, and the
    // mode 0 file goes because unlinking needs rights on the folder, not on the file.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
    std::string dir_;
};

TEST_F(ReaderOpenFailure, EachFailureSaysWhy) {
    const WAVEFORMATEX pcm = PcmFormat(2, 44100, 16);
    // Differs from the good format in the block align alone, so a refusal can come from nothing
    // else.
    WAVEFORMATEX noAlign = pcm;
    noAlign.nBlockAlign = 0;
    const std::string wav = Write("good.wav", MakeWav(pcm, Pattern(64)));
    const std::string fifo = dir_ + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir_ + "/loop.wav";
    // symlink does not need its target to exist, so the first link can name loop2.wav before that
    // is made. Once the second points back, resolving either one never ends.
    ASSERT_EQ(symlink((dir_ + "/loop2.wav").c_str(), loop.c_str()), 0);
    ASSERT_EQ(symlink(loop.c_str(), (dir_ + "/loop2.wav").c_str()), 0);
    const std::string unreadable = Write("locked.wav", MakeWav(pcm, Pattern(64)));
    // The content is a valid WAV file, which leaves the permission bits as the sole obstacle.
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    // Just a string: no such folders are created. It grows by 4 characters until it reaches 5000,
    // past Linux's 4096-byte path limit, while each component stays short, so the total length is
    // what fails.
    std::string deep = dir_;
    while (deep.size() < 5000) deep += "/sub";

    struct Case {
        const char* what;
        std::string path;
        std::u16string reason;
        // Defaults to false, so a row with three initializers runs.
        bool skip = false;
    } cases[] = {
        {"missing file", dir_ + "/none.wav", systemText(ENOENT)},
        {"a file taken for a folder", wav + "/x.wav", systemText(ENOTDIR)},
        // Root reads every file: that row says nothing there.
        {"no read permission", unreadable, systemText(EACCES), geteuid() == 0},
        {"FIFO", fifo, u"not a regular file"},
        {"character device", "/dev/zero", u"not a regular file"},
        {"directory", dir_, u"not a regular file"},
        {"symlink loop", loop, systemText(ELOOP)},
        {"name longer than a file name may be", dir_ + "/" + std::string(300, 'n') + ".wav",
         systemText(ENAMETOOLONG)},
        {"path longer than a path may be", deep + "/x.wav", systemText(ENAMETOOLONG)},
        {"not WAV", Write("text.wav", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}),
         u"not a RIFF WAVE file"},
        {"no data chunk", Write("nodata.wav", Riff().Add("fmt ", FmtBody(pcm)).Build()),
         u"no data chunk"},
        {"refused format", Write("align0.wav", MakeWav(noAlign, Pattern(64))),
         u"format refused: block align 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.skip) continue;
        WaveReader reader;
        // Opening a good file first means the reason checked below must come from the failing
        // Open, and that a reader already holding a file reports it too.
        ASSERT_EQ(reader.Open(kernel::FromUtf8(wav).c_str()), S_OK);
        EXPECT_EQ(reader.GetOpenFailure(), u"");
        EXPECT_EQ(reader.Open(kernel::FromUtf8(c.path).c_str()), E_FAIL);
        EXPECT_EQ(reader.GetOpenFailure(), c.reason);
        // The next file that opens leaves no reason behind.
        ASSERT_EQ(reader.Open(kernel::FromUtf8(wav).c_str()), S_OK);
        EXPECT_EQ(reader.GetOpenFailure(), u"");
    }
}

// The regular-file rule applies to what a link leads to, not to the link itself. A null path is
// E_INVALIDARG instead of E_FAIL, yet still records a reason.
TEST_F(ReaderOpenFailure, SymlinkToAWavFileOpensAndANullPathSaysSo) {
    const Bytes s = Pattern(64);
    const std::string wav = Write("good.wav", MakeWav(PcmFormat(1, 8000, 8), s));
    const std::string link = dir_ + "/link.wav";
    ASSERT_EQ(symlink(wav.c_str(), link.c_str()), 0);
    WaveReader reader;
    ASSERT_EQ(reader.Open(kernel::FromUtf8(link).c_str()), S_OK);
    EXPECT_EQ(reader.GetOpenFailure(), u"");
    EXPECT_EQ(ReadAll(reader), s);
    EXPECT_EQ(reader.Open(nullptr), E_INVALIDARG);
    EXPECT_EQ(reader.GetOpenFailure(), u"no path");
}

}  // namespace
