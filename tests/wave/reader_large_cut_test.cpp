// Recordings past 2 GiB: a size field longer than the file is cut to what the file holds at
// every length, and a file cut short there while it is read ends its data where it ended.
// The files are sparse: only the runs read back are written.
#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"

namespace {

using namespace testsupport;

constexpr std::int64_t kHeader = 44;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// A 44-byte header whose sizes say `dataSize`, the file made `fileSize` long and `run`
// written `at` bytes into the data. False when the file system cannot hold it.
bool makeSparse(const TempFile& file, std::int64_t fileSize, std::int64_t at, const Bytes& run) {
    return ResizeFile(file, static_cast<std::uint64_t>(fileSize)) &&
           WriteAt(file, static_cast<std::uint64_t>(kHeader + at), run);
}

Bytes header(DWORD dataSize) {
    return Riff()
        .Size(0xFFFFFFFFu)
        .Add("fmt ", FmtBody(PcmFormat(2, 44100, 16)))
        .AddRaw(ChunkWithSize("data", dataSize, {}))
        .Build();
}

TEST(ReaderLargeCut, PlaceholderSizeIsCutToTheFileAtEveryLength) {
    struct Case {
        const char* what;
        std::int64_t fileSize;
    } cases[] = {
        {"just past 2 GiB", 2 * kGiB + 1000},
        {"2.5 GiB", 5 * kGiB / 2},
        {"four bytes short of the placeholder", kHeader + 0xFFFFFFFFll - 4},
        {"longer than the placeholder", 5 * kGiB},
        {"beyond every seek", 9 * kGiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t present = std::min<std::int64_t>(c.fileSize - kHeader, 0xFFFFFFFFll);
        const std::int64_t lastFrame = (present - 4096) / 4;
        const Bytes tail = Pattern(static_cast<std::size_t>(present - lastFrame * 4), 5);
        TempFile file(header(0xFFFFFFFFu));
        if (!makeSparse(file, c.fileSize, lastFrame * 4, tail))
            GTEST_SKIP() << "no room for a sparse file";

        WaveReader reader;
        ASSERT_EQ(reader.Open(file.Path().c_str()), S_OK);
        EXPECT_EQ(reader.GetDataSize(), static_cast<DWORD>(present));
        ASSERT_EQ(reader.SeekToSample(static_cast<DWORD>(lastFrame)), S_OK);
        EXPECT_EQ(ReadAll(reader, 1000), tail);
        EXPECT_FALSE(reader.DataEndedEarly());
    }
}

TEST(ReaderLargeCut, FileCutShortPastTwoGibibytesWhileReadEndsThere) {
    constexpr DWORD kData = 0xA0000000u;
    constexpr DWORD kAt = 0x90000000u;  // 2.25 GiB into the data
    const Bytes run = Pattern(300000, 6);
    // Steps below the I/O buffer go through it; a second's worth goes around it.
    for (DWORD step : {4000u, 176400u}) {
        SCOPED_TRACE(step);
        TempFile file(header(kData));
        if (!makeSparse(file, kHeader + kData, kAt, run))
            GTEST_SKIP() << "no room for a sparse file";

        WaveReader reader;
        ASSERT_EQ(reader.Open(file.Path().c_str()), S_OK);
        ASSERT_EQ(reader.GetDataSize(), kData);
        // Part of the run is read; then the file is cut.
        ASSERT_EQ(reader.SeekToSample(kAt / 4), S_OK);
        Bytes got, buf(step);
        while (got.size() < 100000) {
            DWORD n = 0;
            ASSERT_EQ(reader.Read(buf.data(), step, &n), S_OK);
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
        ASSERT_TRUE(ResizeFile(file, kHeader + kAt + 200000));
        const Bytes rest = ReadAll(reader, step);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, Bytes(run.begin(), run.begin() + 200000));
        EXPECT_TRUE(reader.DataEndedEarly());
        EXPECT_EQ(reader.GetDataSize(), kAt + 200000);
    }
}

}  // namespace
