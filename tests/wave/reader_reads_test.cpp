// Read hands out the data chunk's bytes in order, across I/O-buffer refills, never past the
// chunk, and delivers what a recording cut short holds.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"

namespace {

using namespace testsupport;

TEST(ReaderReads, StepsOfEverySizeDeliverEveryByteOnceAcrossRefills) {
    const Bytes s = Pattern(300007);
    // A chunk after the data shows that no read runs past it.
    const Bytes image = Riff()
                            .Add("fmt ", FmtBody(PcmFormat(1, 8000, 8)))
                            .Add("data", s)
                            .Add("LIST", Bytes(16, 0xCC))
                            .Build();
    for (DWORD step : {1u, 7u, 4096u, 65535u, 65536u, 65537u, 200000u, 400000u}) {
        SCOPED_TRACE(step);
        OpenedImage o(image);
        ASSERT_EQ(o.result, S_OK);
        EXPECT_EQ(ReadAll(o.reader, step), s);
    }
}

TEST(ReaderReads, ReadStopsAtTheUnreadCount) {
    const Bytes s = Pattern(1000);
    OpenedImage o(MakeWav(PcmFormat(2, 8000, 16), s));
    ASSERT_EQ(o.result, S_OK);
    Bytes buf(2000, 0);
    DWORD got = 99;

    EXPECT_EQ(o.reader.Read(buf.data(), 0, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(o.reader.Read(nullptr, 10, &got), E_INVALIDARG);
    EXPECT_EQ(o.reader.Read(buf.data(), 10, nullptr), E_INVALIDARG);

    EXPECT_EQ(o.reader.Read(buf.data(), 600, &got), S_OK);
    EXPECT_EQ(got, 600u);
    EXPECT_EQ(o.reader.Read(buf.data() + 600, 2000, &got), S_OK);
    EXPECT_EQ(got, 400u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 1000), s);
    EXPECT_EQ(buf[1000], 0);  // nothing written past what was delivered
    EXPECT_EQ(o.reader.Read(buf.data(), 2000, &got), S_OK);
    EXPECT_EQ(got, 0u);
}

TEST(ReaderReads, WithNoFileReadReportsThatFirst) {
    WaveReader reader;
    DWORD got = 5;
    EXPECT_EQ(reader.Read(nullptr, 10, nullptr), CO_E_NOTINITIALIZED);
    EXPECT_EQ(reader.Read(nullptr, 10, &got), CO_E_NOTINITIALIZED);
    EXPECT_EQ(got, 5u);
}

// A recorder that stopped abruptly, or streamed with a placeholder size (too large, or 0 as
// streaming recorders write): every frame that is there plays, and the size reported is the
// bytes present.
TEST(ReaderReads, CutShortRecordingDeliversWhatTheFileHolds) {
    const WAVEFORMATEX f = PcmFormat(2, 48000, 16);
    const Bytes present = Pattern(48000 * 4 + 6);  // a second and a half frame
    constexpr std::optional<DWORD> honest;
    struct Case {
        const char* what;
        DWORD sizeField;
        std::optional<DWORD> riffSize;
    } cases[] = {
        {"size one second too long", 48000 * 4 * 2, honest},
        {"placeholder 0xFFFFFFFF", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"placeholder 0x7FFFFFFF", 0x7FFFFFFFu, honest},
        {"one byte short", 48000 * 4 + 7, honest},
        {"placeholder 0", 0, 0},
        {"data size 0", 0, honest},
        {"RIFF size 0", static_cast<DWORD>(present.size()), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Riff riff;
        riff.Add("LIST", Bytes(10))
            .Add("fmt ", FmtBody(f))
            .AddRaw(ChunkWithSize("data", c.sizeField, present));
        if (c.riffSize) riff.Size(*c.riffSize);
        OpenedImage o(riff.Build());
        ASSERT_EQ(o.result, S_OK);
        EXPECT_EQ(o.reader.GetDataSize(), present.size());

        // One second at a time, as a refill asks.
        Bytes buf(48000 * 4);
        DWORD got = 0;
        ASSERT_EQ(o.reader.Read(buf.data(), 48000 * 4, &got), S_OK);
        ASSERT_EQ(got, 48000u * 4);
        EXPECT_EQ(Bytes(buf.begin(), buf.end()), Bytes(present.begin(), present.begin() + got));
        ASSERT_EQ(o.reader.Read(buf.data(), 48000 * 4, &got), S_OK);
        EXPECT_EQ(got, 6u);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 6), Bytes(present.end() - 6, present.end()));
        ASSERT_EQ(o.reader.Read(buf.data(), 48000 * 4, &got), S_OK);
        EXPECT_EQ(got, 0u);

        ASSERT_EQ(o.reader.SeekToSample(48000 - 2), S_OK);
        EXPECT_EQ(ReadAll(o.reader).size(), 2u * 4 + 6);
        ASSERT_EQ(o.reader.Rewind(), S_OK);
        EXPECT_EQ(ReadAll(o.reader), present);
    }
}

}  // namespace

namespace {

// A recording longer than one seek offset spans opens and plays from the start.
TEST(ReaderReads, RecordingLongerThanTheSeekRangeOpensAndReads) {
    const Bytes s = Pattern(4096);
    const DWORD size = 0xA0000000u;
    Bytes image = Riff()
                      .Add("fmt ", FmtBody(PcmFormat(2, 96000, 16)))
                      .AddRaw(ChunkWithSize("data", size, s))
                      .Build();
    TempFile file(image);
    if (!ResizeFile(file, std::uint64_t{44} + size)) GTEST_SKIP() << "no room for a sparse file";
    WaveReader reader;
    ASSERT_EQ(reader.Open(file.Path().c_str()), S_OK);
    EXPECT_EQ(reader.GetDataSize(), size);
    Bytes buf(s.size());
    DWORD got = 0;
    ASSERT_EQ(reader.Read(buf.data(), static_cast<DWORD>(buf.size()), &got), S_OK);
    EXPECT_EQ(buf, s);
    ASSERT_EQ(reader.SeekToSample(1000), S_OK);
    ASSERT_EQ(reader.Read(buf.data(), 4, &got), S_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), Bytes(s.begin() + 4000, s.begin() + 4004));
}

}  // namespace
