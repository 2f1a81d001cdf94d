// Chunk navigation: pad bytes of odd chunks, the parent's bounds, the end of the file.
#include <gtest/gtest.h>

#include "tests/platform/winmm/mmio_source.h"

namespace {

using testsupport::Bytes;
using testsupport::Chunk;
using testsupport::ChunkWithSize;
using testsupport::Riff;

constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

class MmioChunks : public testing::TestWithParam<Source> {};

TEST_P(MmioChunks, DescendReadsTheRiffHeaderAndStopsAfterTheFormType) {
    Opened f(Riff().Add("data", Bytes{1, 2}).Build(), GetParam());
    MMCKINFO riff{};
    ASSERT_EQ(mmioDescend(f.get(), &riff, nullptr, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(riff.ckid, FOURCC_RIFF);
    EXPECT_EQ(riff.fccType, mmioFOURCC('W', 'A', 'V', 'E'));
    EXPECT_EQ(riff.cksize, 4u + 8u + 2u);
    EXPECT_EQ(riff.dwDataOffset, 8u);
    EXPECT_EQ(mmioSeek(f.get(), 0, SEEK_CUR), 12);
}

TEST_P(MmioChunks, FindSkipsOddChunksAndTheirPadBytes) {
    Bytes image = Riff()
                      .Add("one ", Bytes{9, 9, 9})
                      .Add("two ", Bytes{8})
                      .Add("LIST", Bytes(5, 7))
                      .Add("data", Bytes{1, 2, 3})
                      .Build();
    Opened f(image, GetParam());
    MMCKINFO riff{};
    ASSERT_EQ(mmioDescend(f.get(), &riff, nullptr, 0), MMSYSERR_NOERROR);
    MMCKINFO data{};
    data.ckid = kData;
    ASSERT_EQ(mmioDescend(f.get(), &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    const DWORD expected = 12 + (8 + 4) + (8 + 2) + (8 + 6) + 8;
    EXPECT_EQ(data.dwDataOffset, expected);
    EXPECT_EQ(data.cksize, 3u);
    char got[3];
    ASSERT_EQ(mmioRead(f.get(), got, 3), 3);
    EXPECT_EQ(Bytes(got, got + 3), (Bytes{1, 2, 3}));

    // Ascending out of an odd chunk lands past its pad byte.
    ASSERT_EQ(mmioAscend(f.get(), &data, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioSeek(f.get(), 0, SEEK_CUR), static_cast<LONG>(expected + 4));
}

TEST_P(MmioChunks, FindNeverLeavesItsParentNorRunsPastTheFile) {
    const Bytes data = Chunk("data", Bytes{1, 2});
    struct Case {
        const char* what;
        Bytes image;
    } cases[] = {
        // The RIFF size ends the chunk before "data", which follows it in the file.
        {"chunk after the parent",
         [&] {
             Bytes b = Riff().Add("fmt ", Bytes(16)).Size(4 + 24).Build();
             testsupport::Append(b, data);
             return b;
         }()},
        {"header cut by the parent's end",
         [&] { return Riff().Add("fmt ", Bytes(16)).AddRaw(data).Size(4 + 24 + 4).Build(); }()},
        {"skip runs past the file",
         Riff().AddRaw(ChunkWithSize("big ", 0x7FFFFFF0u, Bytes{})).AddRaw(data).Build()},
        {"skip wraps 32 bits",
         Riff().AddRaw(ChunkWithSize("big ", 0xFFFFFFFFu, Bytes{})).AddRaw(data).Build()},
        {"file ends inside a header",
         [] {
             Bytes b = Riff().Add("fmt ", Bytes(16)).Build();
             b.insert(b.end(), {'d', 'a', 't'});
             return b;
         }()},
        {"no chunks at all", Riff().Build()},
    };
    for (const auto& c : cases) {
        Opened f(c.image, GetParam());
        MMCKINFO riff{};
        ASSERT_EQ(mmioDescend(f.get(), &riff, nullptr, 0), MMSYSERR_NOERROR) << c.what;
        MMCKINFO found{};
        found.ckid = kData;
        EXPECT_EQ(mmioDescend(f.get(), &found, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND)
            << c.what;
    }
}

TEST_P(MmioChunks, NestedParentBoundsTheSearch) {
    Bytes list;
    testsupport::PutId(list, "INFO");
    testsupport::Append(list, Chunk("ISFT", Bytes{1, 2, 3}));
    Opened f(Riff().Add("LIST", list).Add("data", Bytes{4}).Build(), GetParam());
    MMCKINFO riff{}, info{};
    ASSERT_EQ(mmioDescend(f.get(), &riff, nullptr, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioDescend(f.get(), &info, &riff, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(info.ckid, FOURCC_LIST);
    EXPECT_EQ(info.fccType, mmioFOURCC('I', 'N', 'F', 'O'));
    MMCKINFO data{};
    data.ckid = kData;
    EXPECT_EQ(mmioDescend(f.get(), &data, &info, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    ASSERT_EQ(mmioAscend(f.get(), &info, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioDescend(f.get(), &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    EXPECT_EQ(data.cksize, 1u);
}

TEST_P(MmioChunks, FoundChunkReportsTheSizeItsHeaderClaims) {
    Bytes image = Riff().AddRaw(ChunkWithSize("data", 0xFFFFFFFFu, Bytes{5, 6, 7})).Build();
    Opened f(image, GetParam());
    MMCKINFO riff{};
    ASSERT_EQ(mmioDescend(f.get(), &riff, nullptr, 0), MMSYSERR_NOERROR);
    MMCKINFO data{};
    data.ckid = kData;
    ASSERT_EQ(mmioDescend(f.get(), &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    EXPECT_EQ(data.cksize, 0xFFFFFFFFu);
    char got[8];
    EXPECT_EQ(mmioRead(f.get(), got, 8), 3);
    EXPECT_EQ(mmioRead(f.get(), got, 8), 0);
}

TEST_P(MmioChunks, DescendAtTheEndOfTheFileFails) {
    Opened f(Bytes{'R', 'I', 'F', 'F', 4, 0}, GetParam());
    MMCKINFO ck{};
    EXPECT_NE(mmioDescend(f.get(), &ck, nullptr, 0), MMSYSERR_NOERROR);
    Opened g(Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'}, GetParam());
    EXPECT_NE(mmioDescend(g.get(), &ck, nullptr, 0), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(BothSources, MmioChunks, testing::Values(Source::File, Source::Memory),
                         SourceName);

}  // namespace
