// Malformed headers are refused with E_FAIL and leave no file and no record; a header
// without data leaves the record and delivers nothing; nothing malformed crashes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"

namespace {

using namespace testsupport;

// Works on its own copy, so the caller's bytes stay whole. resize would pad with zeros if n
// exceeded the size; the calls here use it to cut.
Bytes prefix(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// Each image goes to a new reader, which must end as if nothing had been opened: no format, size
// 0, and CO_E_NOTINITIALIZED from every operation that needs a file.
TEST(ReaderRejects, MalformedHeadersLeaveAnEmptyReader) {
    const WAVEFORMATEX pcm = PcmFormat(2, 44100, 16);
    const Bytes s = Pattern(64);
    WAVEFORMATEX noAlign = pcm;
    noAlign.nBlockAlign = 0;
    struct Case {
        const char* what;
        Bytes image;
    } cases[] = {
        {"empty file", {}},
        {"only the RIFF id", {'R', 'I', 'F', 'F'}},
        {"no form type", {'R', 'I', 'F', 'F', 4, 0, 0, 0}},
        {"RIFX", Riff().Id("RIFX").Add("fmt ", FmtBody(pcm)).Add("data", s).Build()},
        {"riff lower case", Riff().Id("riff").Add("fmt ", FmtBody(pcm)).Add("data", s).Build()},
        {"starts with another chunk", Chunk("LIST", MakeWav(pcm, s))},
        {"form type AVI ", Riff("AVI ").Add("fmt ", FmtBody(pcm)).Add("data", s).Build()},
        {"form type wave", Riff("wave").Add("fmt ", FmtBody(pcm)).Add("data", s).Build()},
        {"no fmt", Riff().Add("data", s).Build()},
        {"fmt id in other case", Riff().Add("FMT ", FmtBody(pcm)).Add("data", s).Build()},
        {"fmt of 15 bytes", Riff().Add("fmt ", prefix(FmtBody(pcm), 15)).Add("data", s).Build()},
        {"fmt of 0 bytes", Riff().Add("fmt ", {}).Add("data", s).Build()},
        {"fmt cut by the end of the file",
         [&] {
             // fmt is placed last so that dropping the file's final 4 bytes cuts into its body
             // while the data chunk before it stays complete.
             Bytes b = Riff().Add("data", s).Add("fmt ", FmtBody(pcm)).Build();
             b.resize(b.size() - 4);
             return b;
         }()},
        {"fmt outside the RIFF chunk",
         [&] {
             Bytes b = Riff().Add("data", s).Build();
             // The RIFF chunk is already built, so this fmt lands behind its end. The chunk is
             // whole and well formed; its position alone makes it unusable.
             Append(b, Chunk("fmt ", FmtBody(pcm)));
             return b;
         }()},
        {"block align 0", MakeWav(noAlign, s)},
        {"extension cut by the end of the file",
         [&] {
             WAVEFORMATEX f = pcm;
             // A tag other than PCM (1) makes the extension size that follows the 16 basic bytes
             // meaningful.
             f.wFormatTag = 2;
             Bytes fmt = prefix(FmtBody(f), 16);
             PutU16(fmt, 32);
             Append(fmt, Bytes(32, 1));
             // The full body is 16 + 2 + 32 = 50 bytes, and the size field says so, but 30 are
             // written: the extension announces 32 bytes and the file ends after 12 of them.
             Bytes b =
                 Riff().Add("data", s).AddRaw(ChunkWithSize("fmt ", 50, prefix(fmt, 30))).Build();
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedImage o(c.image);
        EXPECT_EQ(o.result, E_FAIL);
        EXPECT_EQ(o.reader.GetFormat(), nullptr);
        EXPECT_EQ(o.reader.GetDataSize(), 0u);
        BYTE b[4];
        DWORD got = 7;
        EXPECT_EQ(o.reader.Read(b, 4, &got), CO_E_NOTINITIALIZED);
        EXPECT_EQ(o.reader.Rewind(), CO_E_NOTINITIALIZED);
        EXPECT_EQ(o.reader.SeekToSample(0), CO_E_NOTINITIALIZED);
    }
}

// Unlike a malformed header, a good header without data leaves the reader in a state of its own:
// Rewind, SeekToSample and Read answer E_FAIL, not CO_E_NOTINITIALIZED, and Close still succeeds.
TEST(ReaderRejects, HeaderWithoutDataKeepsTheRecordAndDeliversNothing) {
    const WAVEFORMATEX pcm = PcmFormat(1, 8000, 8);
    TempFile good(MakeWav(pcm, Pattern(100)));
    const Bytes noData[] = {
        Riff().Add("fmt ", FmtBody(pcm)).Add("JUNK", Bytes(5)).Build(),
        // "data" exists, but after the RIFF chunk's end.
        [&] {
            Bytes b = Riff().Add("fmt ", FmtBody(pcm)).Build();
            Append(b, Chunk("data", Pattern(10)));
            return b;
        }(),
    };
    for (const auto& image : noData) {
        WaveReader reader;
        // Both files are 8000 Hz, so the 100-byte size is what shows that the record still
        // describes this first file after the second Open fails.
        ASSERT_EQ(reader.Open(good.Path().c_str()), S_OK);
        TempFile file(image);
        EXPECT_EQ(reader.Open(file.Path().c_str()), E_FAIL);
        ASSERT_NE(reader.GetFormat(), nullptr);
        EXPECT_EQ(reader.GetFormat()->nSamplesPerSec, 8000u);
        EXPECT_EQ(reader.GetDataSize(), 100u);  // still the last file that opened
        EXPECT_EQ(reader.Rewind(), E_FAIL);
        EXPECT_EQ(reader.SeekToSample(0), E_FAIL);
        BYTE b[4];
        DWORD got = 7;
        EXPECT_EQ(reader.Read(b, 4, &got), E_FAIL);
        // Read cleared the count from its preset 7, so a caller that looks at the count alone sees
        // no bytes.
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(reader.Close(), S_OK);
    }
    // With no earlier successful Open there is no size to keep, so it stays 0.
    WaveReader fresh;
    TempFile file(noData[0]);
    EXPECT_EQ(fresh.Open(file.Path().c_str()), E_FAIL);
    EXPECT_EQ(fresh.GetDataSize(), 0u);
}

// Every prefix of a file, and every single-byte corruption of its header, is either opened
// or refused; reads stay inside what the file holds (the sanitizer builds watch the memory).
TEST(ReaderRejects, TruncatedAndCorruptedFilesNeverCrash) {
    // Makes a 20-byte fmt body: 16 basic bytes, an extension size of 2, and the 2 extension bytes.
    // Truncation and corruption can thus hit the extension as well.
    Bytes fmt = prefix(FmtBody(PcmFormat(2, 8000, 16, 0x0011)), 16);
    PutU16(fmt, 2);
    Append(fmt, Bytes{0xF9, 0xF9});
    const Bytes image = Riff()
                            .Add("JUNK", Bytes(3))
                            .Add("fmt ", fmt)
                            .Add("data", Pattern(41))
                            .Add("LIST", Bytes(4))
                            .Build();
    // An ASSERT returns from the lambda alone, so one bad image does not stop the loops below from
    // trying the rest.
    auto exercise = [](const Bytes& bytes) {
        OpenedImage o(bytes);
        ASSERT_TRUE(o.result == S_OK || o.result == E_FAIL);
        if (o.result == S_OK) {
            // The whole image is the bound because a corrupted size field can change how much
            // counts as data.
            EXPECT_LE(ReadAll(o.reader, 7).size(), bytes.size());
            // Seeking far past the end succeeds and leaves the reader at the end, where Read
            // returns S_OK with 0 bytes.
            EXPECT_EQ(o.reader.SeekToSample(0xFFFFFFFFu), S_OK);
            DWORD got = 1;
            BYTE b[8];
            EXPECT_EQ(o.reader.Read(b, 8, &got), S_OK);
            EXPECT_EQ(got, 0u);
        }
    };
    // Runs from the empty file up to and including the complete image.
    for (std::size_t n = 0; n <= image.size(); ++n)
        exercise(Bytes(image.begin(), image.begin() + n));
    // With RIFF's pad byte after the odd JUNK chunk, the headers take 12 + 12 + 28 + 8 = 60 bytes,
    // so 64 covers them all and the first 4 data bytes. Where a byte already equals v the image is
    // unchanged, which exercise accepts as well.
    for (std::size_t i = 0; i < 64; ++i)
        for (std::uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes bad = image;
            bad[i] = v;
            exercise(bad);
        }
}

}  // namespace
