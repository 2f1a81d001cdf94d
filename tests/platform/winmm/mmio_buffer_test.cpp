// Direct buffer access and buffered reads: refills, the end of the file, and a memory file
// reading exactly like the same bytes in a file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/winmm/mmio_source.h"

namespace {

using testsupport::Bytes;
using testsupport::Pattern;

// Drains the handle through direct buffer access, from the current position to the end.
Bytes drainDirect(HMMIO h) {
    Bytes out;
    MMIOINFO info{};
    EXPECT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
    for (;;) {
        if (info.pchNext == info.pchEndRead) {
            EXPECT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
            if (info.pchNext == info.pchEndRead) break;
        }
        out.push_back(static_cast<std::uint8_t>(*info.pchNext++));
    }
    EXPECT_EQ(mmioSetInfo(h, &info, 0), MMSYSERR_NOERROR);
    return out;
}

class MmioBuffer : public testing::TestWithParam<Source> {};

TEST_P(MmioBuffer, DirectAccessDeliversEveryByteOnceAcrossRefills) {
    const Bytes bytes = Pattern(5000);
    Opened f(bytes, GetParam(), 512);
    ASSERT_EQ(mmioSeek(f.get(), 7, SEEK_SET), 7);
    EXPECT_EQ(drainDirect(f.get()), Bytes(bytes.begin() + 7, bytes.end()));

    // At the end, advancing again changes nothing and still reports success.
    MMIOINFO info{};
    ASSERT_EQ(mmioGetInfo(f.get(), &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(info.pchNext, info.pchEndRead);
    EXPECT_EQ(mmioAdvance(f.get(), &info, MMIO_READ), MMSYSERR_NOERROR);
    EXPECT_EQ(info.pchNext, info.pchEndRead);
    EXPECT_EQ(mmioSeek(f.get(), 0, SEEK_CUR), 5000);
}

TEST_P(MmioBuffer, ReadContinuesWhereDirectAccessStopped) {
    const Bytes bytes = Pattern(3000);
    Opened f(bytes, GetParam(), 256);
    MMIOINFO info{};
    ASSERT_EQ(mmioGetInfo(f.get(), &info, 0), MMSYSERR_NOERROR);
    Bytes got;
    while (got.size() < 700) {
        if (info.pchNext == info.pchEndRead) {
            ASSERT_EQ(mmioAdvance(f.get(), &info, MMIO_READ), 0u);
        }
        got.push_back(static_cast<std::uint8_t>(*info.pchNext++));
    }
    ASSERT_EQ(mmioSetInfo(f.get(), &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioSeek(f.get(), 0, SEEK_CUR), 700);
    std::vector<char> rest(4000);
    ASSERT_EQ(mmioRead(f.get(), rest.data(), 4000), 2300);
    got.insert(got.end(), rest.begin(), rest.begin() + 2300);
    EXPECT_EQ(got, bytes);
}

TEST_P(MmioBuffer, SeeksInsideAndOutsideTheBufferAndPastTheEnd) {
    const Bytes bytes = Pattern(2000);
    Opened f(bytes, GetParam(), 128);
    struct Step {
        LONG offset;
        int origin;
        LONG position;  // -1: the seek fails
    } steps[] = {
        {100, SEEK_SET, 100}, {10, SEEK_CUR, 110}, {-5, SEEK_CUR, 105},  {1900, SEEK_SET, 1900},
        {-1, SEEK_END, 1999}, {0, SEEK_END, 2000}, {50, SEEK_END, 2050}, {-1, SEEK_SET, -1},
        {0, 99, -1},          {3, SEEK_SET, 3},
    };
    for (const auto& s : steps) {
        LONG before = mmioSeek(f.get(), 0, SEEK_CUR);
        LONG result = mmioSeek(f.get(), s.offset, s.origin);
        EXPECT_EQ(result, s.position) << s.offset << "/" << s.origin;
        LONG now = s.position < 0 ? before : s.position;
        EXPECT_EQ(mmioSeek(f.get(), 0, SEEK_CUR), now);
        char c = 0;
        EXPECT_EQ(mmioRead(f.get(), &c, 1), now < 2000 ? 1 : 0);
        if (now < 2000) {
            EXPECT_EQ(static_cast<std::uint8_t>(c), bytes[now]);
        }
        mmioSeek(f.get(), now, SEEK_SET);
    }
}

TEST_P(MmioBuffer, SetInfoAndAdvanceRefuseAForeignPointer) {
    Opened f(Pattern(100), GetParam());
    MMIOINFO info{};
    ASSERT_EQ(mmioGetInfo(f.get(), &info, 0), MMSYSERR_NOERROR);
    MMIOINFO bad = info;
    bad.pchNext = info.pchEndRead + 1;
    EXPECT_NE(mmioSetInfo(f.get(), &bad, 0), MMSYSERR_NOERROR);
    EXPECT_NE(mmioAdvance(f.get(), &bad, MMIO_READ), MMSYSERR_NOERROR);
    EXPECT_NE(mmioAdvance(f.get(), &info, MMIO_WRITE), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioSeek(f.get(), 0, SEEK_CUR), 0);
}

INSTANTIATE_TEST_SUITE_P(BothSources, MmioBuffer, testing::Values(Source::File, Source::Memory),
                         SourceName);

// One script of operations, run on a file and on a memory block holding the same bytes,
// leaves the same transcript.
TEST(MmioMemoryFile, ReadsExactlyLikeTheSameBytesInAFile) {
    const Bytes bytes = testsupport::Riff()
                            .Add("JUNK", Pattern(3, 2))
                            .Add("fmt ", Pattern(16, 3))
                            .Add("data", Pattern(20001, 4))
                            .Add("LIST", Pattern(9, 5))
                            .Build();
    auto transcript = [&](Source source) {
        Opened f(bytes, source);
        std::vector<long long> log;
        MMCKINFO riff{}, ck{};
        log.push_back(mmioDescend(f.get(), &riff, nullptr, 0));
        log.insert(log.end(), {riff.ckid, riff.cksize, riff.fccType, riff.dwDataOffset});
        for (const char* id : {"fmt ", "data", "LIST", "none"}) {
            log.push_back(mmioSeek(f.get(), 12, SEEK_SET));
            ck.ckid = mmioFOURCC(id[0], id[1], id[2], id[3]);
            log.push_back(mmioDescend(f.get(), &ck, &riff, MMIO_FINDCHUNK));
            log.insert(log.end(), {ck.cksize, ck.dwDataOffset, mmioSeek(f.get(), 0, SEEK_CUR)});
        }
        log.push_back(mmioSeek(f.get(), 40, SEEK_SET));
        for (LONG n : {0, 1, 7, 8192, 9000, 10000, 5}) {
            std::vector<char> buf(static_cast<std::size_t>(n) + 1);
            LONG got = mmioRead(f.get(), buf.data(), n);
            log.push_back(got);
            for (LONG i = 0; i < got; ++i) log.push_back(static_cast<std::uint8_t>(buf[i]));
        }
        log.push_back(mmioSeek(f.get(), -100, SEEK_END));
        for (auto b : drainDirect(f.get())) log.push_back(b);
        return log;
    };
    EXPECT_EQ(transcript(Source::File), transcript(Source::Memory));
}

}  // namespace
