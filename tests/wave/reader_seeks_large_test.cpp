// Seeks reach every frame of a data chunk of nearly 4 GiB, past the 2 GiB that one seek
// offset spans. The file is sparse: only the runs read back are written.
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"

namespace {

using namespace testsupport;

TEST(ReaderSeeksLarge, FramesPastTwoGibibytesAreReached) {
    constexpr std::uint32_t kData = 0xFFFFFFC0u;  // a whole number of 32-byte frames
    constexpr std::uint32_t kRun = 1 << 16;
    const WAVEFORMATEX f = PcmFormat(8, 192000, 32);
    const Bytes header = Riff()
                             .Size(4 + 8 + 16 + 8 + kData)
                             .Add("fmt ", FmtBody(f))
                             .AddRaw(ChunkWithSize("data", kData, {}))
                             .Build();
    ASSERT_EQ(header.size(), 44u);
    TempFile file(header);

    struct Run {
        const char* what;
        std::uint32_t at;  // offset in the data
        Bytes bytes;
    } runs[] = {
        {"the start", 0, Pattern(kRun, 1)},
        {"across file offset 2 GiB", 0x80000000u - kRun / 2, Pattern(kRun, 2)},
        {"at 3 GiB", 0xC0000000u, Pattern(kRun, 3)},
        {"the last frames", kData - kRun, Pattern(kRun, 4)},
    };
    {
        bool written = true;
        for (const auto& r : runs)
            written = written && WriteAt(file, 44 + std::uint64_t{r.at}, r.bytes);
        if (!written) GTEST_SKIP() << "no room for a sparse file";
    }

    WaveReader reader;
    ASSERT_EQ(reader.Open(file.Path().c_str()), S_OK);
    EXPECT_EQ(reader.GetDataSize(), kData);
    Bytes buf(kRun);
    DWORD got = 0;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(reader.SeekToSample(r.at / f.nBlockAlign), S_OK);
        ASSERT_EQ(reader.Read(buf.data(), kRun, &got), S_OK);
        ASSERT_EQ(got, kRun);
        EXPECT_EQ(buf, r.bytes);
    }
    // Past the last frame: clamped to the end, nothing more to read.
    ASSERT_EQ(reader.SeekToSample(0xFFFFFFFFu), S_OK);
    ASSERT_EQ(reader.Read(buf.data(), kRun, &got), S_OK);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(reader.Rewind(), S_OK);
    ASSERT_EQ(reader.Read(buf.data(), kRun, &got), S_OK);
    EXPECT_EQ(buf, runs[0].bytes);
}

}  // namespace
