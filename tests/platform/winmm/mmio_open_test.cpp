// Only regular, readable files open; everything else fails at once, without blocking.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/kernel/debug_output.h"
#include "platform/winmm/mmio.h"
#include "tests/support/riff_builder.h"

namespace {

using testsupport::Bytes;
using testsupport::TempFile;

HMMIO openPath(const std::string& utf8, MMIOINFO* info = nullptr) {
    return mmioOpenW(kernel::FromUtf8(utf8).data(), info, MMIO_ALLOCBUF | MMIO_READ);
}

TEST(MmioOpen, RefusesWhatIsNotARegularFile) {
    auto dir =
        std::filesystem::temp_directory_path() / ("brevitone-fifo-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string fifo = (dir / "pipe.wav").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // What is not a regular file is refused before it is opened; the rest keep the
    // system's reason in errno.
    struct Case {
        const char* what;
        std::string path;
        MMRESULT code;
        int why;
    } cases[] = {
        {"directory", dir.string(), MMIOERR_INVALIDFILE, 0},
        {"fifo without a writer", fifo, MMIOERR_INVALIDFILE, 0},
        {"character device", "/dev/zero", MMIOERR_INVALIDFILE, 0},
        {"missing file", (dir / "none.wav").string(), MMIOERR_FILENOTFOUND, ENOENT},
        {"empty name", "", MMIOERR_FILENOTFOUND, ENOENT},
        {"name too long", (dir / std::string(300, 'n')).string(), MMIOERR_CANNOTOPEN, ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        MMIOINFO info{};
        errno = -1;
        EXPECT_EQ(openPath(c.path, &info), nullptr) << c.what;
        EXPECT_EQ(info.wErrorRet, c.code) << c.what;
        EXPECT_EQ(errno, c.why) << c.what;
    }
    std::filesystem::remove_all(dir);
}

TEST(MmioOpen, RefusesAFileWithoutReadPermission) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempFile file(Bytes(16, 1));
    chmod(file.Utf8Path().c_str(), 0);
    EXPECT_EQ(openPath(file.Utf8Path()), nullptr);
}

TEST(MmioOpen, TakesUtf16PathsBeyondAscii) {
    auto dir =
        std::filesystem::temp_directory_path() / ("brevitone-名前-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "声音 🎵.wav").string();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("RIFF", f);
        std::fclose(f);
    }
    HMMIO h = openPath(path);
    ASSERT_NE(h, nullptr);
    char head[4];
    EXPECT_EQ(mmioRead(h, head, 4), 4);
    EXPECT_EQ(std::string(head, 4), "RIFF");
    mmioClose(h, 0);
    std::filesystem::remove_all(dir);
}

TEST(MmioOpen, RefusesWritingAndBadMemoryBlocks) {
    TempFile file(Bytes(16, 1));
    EXPECT_EQ(mmioOpenW(file.Path().data(), nullptr, MMIO_WRITE), nullptr);
    EXPECT_EQ(mmioOpenW(file.Path().data(), nullptr, MMIO_READWRITE), nullptr);
    EXPECT_EQ(mmioOpenW(nullptr, nullptr, MMIO_READ), nullptr);

    char block[8] = {};
    MMIOINFO noBlock{};
    noBlock.fccIOProc = FOURCC_MEM;
    noBlock.cchBuffer = 8;
    EXPECT_EQ(mmioOpenW(nullptr, &noBlock, MMIO_READ), nullptr);
    MMIOINFO noSize{};
    noSize.fccIOProc = FOURCC_MEM;
    noSize.pchBuffer = block;
    EXPECT_EQ(mmioOpenW(nullptr, &noSize, MMIO_READ), nullptr);
}

}  // namespace
