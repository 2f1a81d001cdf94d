// SeekToSample and Rewind place the position by frames inside the data chunk; a sample past
// the last frame clamps to the end of the data.
#include <vector>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"

namespace {

using namespace testsupport;

TEST(ReaderSeeks, SeekPlacesTheNextReadAtTheFrame) {
    const WAVEFORMATEX f = PcmFormat(2, 44100, 24);  // 6-byte frames
    const Bytes s = Pattern(6 * 50000 + 4);          // a partial frame at the end
    // Many small chunks before the data: each seek searches past them again.
    Riff riff;
    riff.Add("fmt ", FmtBody(f));
    for (int i = 0; i < 1000; ++i) riff.Add("junk", Bytes(static_cast<std::size_t>(i % 5), 0x55));
    OpenedImage o(riff.Add("data", s).Add("LIST", Bytes(3)).Build());
    ASSERT_EQ(o.result, S_OK);

    struct Case {
        DWORD sample;
        std::size_t offset;  // where the next Read starts
    } cases[] = {
        {0, 0},
        {1, 6},
        {10923, 6 * 10923},  // inside a later I/O buffer
        {49999, 6 * 49999},
        {50000, 6 * 50000},  // the last whole frame's end: the partial frame is left
        {50001, s.size()},   // past it: clamped to the end
        {0xFFFFFFFFu, s.size()},
        {0x2AAAAAABu, s.size()},  // 32-bit product would wrap to 2
        {7, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        ASSERT_EQ(o.reader.SeekToSample(c.sample), S_OK);
        EXPECT_EQ(ReadAll(o.reader, 10000),
                  Bytes(s.begin() + static_cast<long>(c.offset), s.end()));
    }
    EXPECT_EQ(o.reader.GetDataSize(), s.size());
}

TEST(ReaderSeeks, SeekZeroIsRewindAndBothRestartAfterReads) {
    const Bytes s = Pattern(4 * 3000);
    OpenedImage o(MakeWav(PcmFormat(2, 8000, 16), s));
    ASSERT_EQ(o.result, S_OK);
    Bytes buf(100);
    DWORD got = 0;
    ASSERT_EQ(o.reader.Read(buf.data(), 100, &got), S_OK);
    ASSERT_EQ(o.reader.SeekToSample(0), S_OK);
    EXPECT_EQ(ReadAll(o.reader), s);
    ASSERT_EQ(o.reader.Rewind(), S_OK);
    EXPECT_EQ(ReadAll(o.reader, 333), s);
    // Seeking to the frame count leaves nothing unread.
    ASSERT_EQ(o.reader.SeekToSample(3000), S_OK);
    EXPECT_EQ(o.reader.Read(buf.data(), 100, &got), S_OK);
    EXPECT_EQ(got, 0u);
    // Interleaved seeks and partial reads.
    for (DWORD k : {2999u, 5u, 1500u, 0u}) {
        ASSERT_EQ(o.reader.SeekToSample(k), S_OK);
        ASSERT_EQ(o.reader.Read(buf.data(), 8, &got), S_OK);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + got),
                  Bytes(s.begin() + 4 * k, s.begin() + std::min<std::size_t>(4 * k + 8, s.size())));
    }
}

TEST(ReaderSeeks, WithNoFileSeekAndRewindReportThat) {
    WaveReader fresh;
    EXPECT_EQ(fresh.SeekToSample(0), CO_E_NOTINITIALIZED);
    EXPECT_EQ(fresh.SeekToSample(12345), CO_E_NOTINITIALIZED);
    EXPECT_EQ(fresh.Rewind(), CO_E_NOTINITIALIZED);

    OpenedImage o(MakeWav(PcmFormat(1, 8000, 8), Pattern(10)));
    ASSERT_EQ(o.result, S_OK);
    EXPECT_EQ(o.reader.Close(), S_OK);
    EXPECT_EQ(o.reader.SeekToSample(0), CO_E_NOTINITIALIZED);
    EXPECT_EQ(o.reader.Rewind(), CO_E_NOTINITIALIZED);
}

}  // namespace
