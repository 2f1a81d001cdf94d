// Open, Close and re-opening: what each leaves behind, and no handle left open.
#include <dirent.h>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"

namespace {

using namespace testsupport;

// The count includes ".", ".." and the descriptor that opendir itself holds, so only the
// difference between two calls means anything.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

TEST(ReaderStates, NullPathChangesNothing) {
    const Bytes s = Pattern(40);
    OpenedImage o(MakeWav(PcmFormat(1, 8000, 8), s));
    ASSERT_EQ(o.result, S_OK);
    Bytes buf(10);
    DWORD got = 0;
    ASSERT_EQ(o.reader.Read(buf.data(), 10, &got), S_OK);
    const WAVEFORMATEX* before = o.reader.GetFormat();
    // The null path is refused before the open file is touched: the format pointer stays the same
    // and reading goes on at byte 10, with 30 bytes left.
    EXPECT_EQ(o.reader.Open(nullptr), E_INVALIDARG);
    EXPECT_EQ(o.reader.GetFormat(), before);
    EXPECT_EQ(ReadAll(o.reader), Bytes(s.begin() + 10, s.end()));
}

TEST(ReaderStates, FailedOpenLeavesAnEmptyReaderWithTheLastSize) {
    OpenedImage o(MakeWav(PcmFormat(1, 8000, 8), Pattern(40)));
    ASSERT_EQ(o.result, S_OK);
    // Unlike a null path, a path that cannot be opened costs the reader its earlier file; only the
    // size, 40, outlives it.
    EXPECT_EQ(o.reader.Open(TEXT("/nonexistent/brevitone.wav")), E_FAIL);
    EXPECT_EQ(o.reader.GetFormat(), nullptr);
    EXPECT_EQ(o.reader.GetDataSize(), 40u);
    DWORD got = 3;
    BYTE b[4];
    EXPECT_EQ(o.reader.Read(b, 4, &got), CO_E_NOTINITIALIZED);
}

TEST(ReaderStates, CloseKeepsTheFormatAndSizeAndRepeats) {
    OpenedImage o(MakeWav(PcmFormat(2, 22050, 16), Pattern(400)));
    ASSERT_EQ(o.result, S_OK);
    EXPECT_EQ(o.reader.Close(), S_OK);
    EXPECT_EQ(o.reader.Close(), S_OK);
    ASSERT_NE(o.reader.GetFormat(), nullptr);
    EXPECT_EQ(o.reader.GetFormat()->nSamplesPerSec, 22050u);
    EXPECT_EQ(o.reader.GetDataSize(), 400u);
    BYTE b[4];
    DWORD got = 0;
    EXPECT_EQ(o.reader.Read(b, 4, &got), CO_E_NOTINITIALIZED);
    WaveReader fresh;
    EXPECT_EQ(fresh.Close(), S_OK);
}

// The player dialog re-opens the same reader for every file, without Close in between.
TEST(ReaderStates, ReopeningClosesTheEarlierFile) {
    TempFile a(MakeWav(PcmFormat(1, 8000, 8), Pattern(100, 1)));
    const Bytes bs = Pattern(60, 2);
    TempFile b(MakeWav(PcmFormat(2, 8000, 8), bs));
    // Four bytes exist and can be opened, so Open fails while parsing, with a file handle already
    // held.
    TempFile bad(Bytes{'R', 'I', 'F', 'F'});
    WaveReader reader;
    ASSERT_EQ(reader.Open(a.Path().c_str()), S_OK);
    // The baseline is taken with one file open, and each round ends with that file open again. A
    // handle leaked once per round would raise the count by 50.
    const int base = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(reader.Open(b.Path().c_str()), S_OK);
        EXPECT_EQ(reader.Open(bad.Path().c_str()), E_FAIL);
        EXPECT_EQ(reader.Open(a.Path().c_str()), S_OK);
    }
    EXPECT_EQ(openDescriptors(), base);
    // Format, size and data must all come from the second file: two channels and 60 bytes, not one
    // channel and 100.
    ASSERT_EQ(reader.Open(b.Path().c_str()), S_OK);
    EXPECT_EQ(reader.GetFormat()->nChannels, 2);
    EXPECT_EQ(reader.GetDataSize(), 60u);
    EXPECT_EQ(ReadAll(reader), bs);
}

}  // namespace
