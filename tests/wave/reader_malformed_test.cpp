// Malformed files and paths: each is refused with the reason a person reads, or read; never
// a crash, a hang or a read past what the file holds. A header without data leaves the
// record and delivers nothing.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"
#ifndef _WIN32
#include "platform/kernel/testing/resources_testing.h"
#endif

namespace {

using namespace testsupport;

// How far Open got. Rejected leaves no record at all, NoData fails but keeps the format record,
// and Readable succeeds and delivers samples. The three differ in which error later calls return,
// which expectOutcome checks.
enum class Outcome { Rejected, NoData, Readable };

// These texts are compared in full with GetOpenFailure, so a change of wording in the reader has
// to be made here too.
constexpr WCHAR kNotWave[] = TEXT("not a RIFF WAVE file");
constexpr WCHAR kNoFormat[] = TEXT("no format chunk");
constexpr WCHAR kNoData[] = TEXT("no data chunk");
constexpr WCHAR kFormatCut[] = TEXT("the format chunk is cut short by the end of the file");

// The vector is taken by value, so the caller's bytes stay whole and can be used again in other
// rows.
Bytes prefix(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// The resize drops any count FmtBody may have written, so the count given here always lands in
// bytes 16-17. It need not agree with the bytes that follow: a count of 0xFFFF with 2 bytes of
// extra gives a 20-byte chunk that claims far more than it holds.
Bytes fmtWithExtension(WORD tag, WORD count, const Bytes& extra) {
    WAVEFORMATEX f = PcmFormat(1, 8000, 8, tag);
    Bytes b = FmtBody(f);
    b.resize(16);
    PutU16(b, count);
    Append(b, extra);
    return b;
}

// A fresh reader is in the state its outcome allows, and delivers exactly `data` when readable.
void expectOutcome(WaveReader& reader, HRESULT result, Outcome outcome, const Bytes& data) {
    BYTE b[16];
    // A value no case expects, so the check for 0 after a failed Read shows that the reader itself
    // cleared it.
    DWORD got = 99;
    switch (outcome) {
        case Outcome::Rejected:
            EXPECT_EQ(result, E_FAIL);
            EXPECT_EQ(reader.GetFormat(), nullptr);
            EXPECT_EQ(reader.GetDataSize(), 0u);
            // Without a record the reader counts as never opened, and each call that needs a file
            // says so.
            EXPECT_EQ(reader.Read(b, sizeof b, &got), CO_E_NOTINITIALIZED);
            EXPECT_EQ(reader.Rewind(), CO_E_NOTINITIALIZED);
            EXPECT_EQ(reader.SeekToSample(0), CO_E_NOTINITIALIZED);
            break;
        case Outcome::NoData:
            EXPECT_EQ(result, E_FAIL);
            EXPECT_NE(reader.GetFormat(), nullptr);
            // The error differs from the rejected case: a file was recognised and its format kept,
            // but there is no data to read or seek in.
            EXPECT_EQ(reader.Read(b, sizeof b, &got), E_FAIL);
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(reader.SeekToSample(0), E_FAIL);
            break;
        case Outcome::Readable:
            ASSERT_EQ(result, S_OK);
            ASSERT_NE(reader.GetFormat(), nullptr);
            EXPECT_EQ(reader.GetOpenFailure(), TEXT(""));
            EXPECT_EQ(reader.GetDataSize(), data.size());
            // Seven bytes fit neither a 4-byte frame nor a 16-bit sample, yet the data has to come
            // back complete and in order.
            EXPECT_EQ(ReadAll(reader, 7), data);
            // Seeking past the end is no error. It leaves the position at the end, where Read
            // succeeds with 0 bytes.
            EXPECT_EQ(reader.SeekToSample(0xFFFFFFFFu), S_OK);
            EXPECT_EQ(reader.Read(b, sizeof b, &got), S_OK);
            EXPECT_EQ(got, 0u);
            break;
    }
}

TEST(ReaderMalformed, MalformedImagesAreRefusedWithTheirReasonOrReadWithinTheFile) {
    const WAVEFORMATEX pcm = PcmFormat(2, 8000, 16);
    // The RIFF sizes in the rows build on this 16-byte body: 4 for the form type, 8 for the chunk
    // header and 16 make 28, which ends right after "fmt ". Five more end inside the data chunk's
    // header, so no data is found. With 8 + 3 more the header is inside and only the samples stick
    // out, and all 40 bytes are delivered.
    const Bytes fmt = FmtBody(pcm);
    const Bytes s = Pattern(40);
    WAVEFORMATEX noAlign = pcm;
    // Only the frame size is spoiled, so the refusal can have no other cause.
    noAlign.nBlockAlign = 0;
    struct Case {
        const char* what;
        // In several rows a chunk claims more bytes than the file has, such as 0x00100000. The
        // next chunk is looked for after that claimed size, so whatever really follows is
        // swallowed and counts as absent.
        Bytes image;
        Outcome outcome;
        // Empty for the rows that open, since a successful Open leaves no failure text.
        WideString reason;
        Bytes data;  // what a readable file delivers
    } cases[] = {
        {"empty file", {}, Outcome::Rejected, kNotWave, {}},
        {"only the RIFF id", {'R', 'I', 'F', 'F'}, Outcome::Rejected, kNotWave, {}},
        {"no form type", {'R', 'I', 'F', 'F', 4, 0, 0, 0}, Outcome::Rejected, kNotWave, {}},
        {"RIFX",
         Riff().Id("RIFX").Add("fmt ", fmt).Add("data", s).Build(),
         Outcome::Rejected,
         kNotWave,
         {}},
        {"riff lower case",
         Riff().Id("riff").Add("fmt ", fmt).Add("data", s).Build(),
         Outcome::Rejected,
         kNotWave,
         {}},
        {"starts with another chunk",
         Chunk("LIST", MakeWav(pcm, s)),
         Outcome::Rejected,
         kNotWave,
         {}},
        {"form type AVI ",
         Riff("AVI ").Add("fmt ", fmt).Add("data", s).Build(),
         Outcome::Rejected,
         kNotWave,
         {}},
        {"form type wave",
         Riff("wave").Add("fmt ", fmt).Add("data", s).Build(),
         Outcome::Rejected,
         kNotWave,
         {}},
        {"no fmt", Riff().Add("data", s).Build(), Outcome::Rejected, kNoFormat, {}},
        {"fmt id in other case",
         Riff().Add("FMT ", fmt).Add("data", s).Build(),
         Outcome::Rejected,
         kNoFormat,
         {}},
        {"fmt of 15 bytes",
         Riff().Add("fmt ", prefix(fmt, 15)).Add("data", s).Build(),
         Outcome::Rejected,
         TEXT("format refused: a format chunk of 15 bytes, fewer than 16"),
         {}},
        {"fmt of 0 bytes",
         Riff().Add("fmt ", {}).Add("data", s).Build(),
         Outcome::Rejected,
         TEXT("format refused: a format chunk of 0 bytes, fewer than 16"),
         {}},
        {"fmt cut by the end of the file",
         [&] {
             // The format goes last so that the cut falls inside it: 12 of its 16 bytes remain.
             // The chunk is found but incomplete, hence a reason other than "no format chunk".
             Bytes b = Riff().Add("data", s).Add("fmt ", fmt).Build();
             b.resize(b.size() - 4);
             return b;
         }(),
         Outcome::Rejected,
         kFormatCut,
         {}},
        {"fmt outside the RIFF chunk",
         [&] {
             // Build has already fixed the RIFF size, so the appended chunk lies beyond it and
             // must not be found, although its bytes are in the file.
             Bytes b = Riff().Add("data", s).Build();
             Append(b, Chunk("fmt ", fmt));
             return b;
         }(),
         Outcome::Rejected,
         kNoFormat,
         {}},
        {"block align 0",
         MakeWav(noAlign, s),
         Outcome::Rejected,
         TEXT("format refused: block align 0"),
         {}},
        {"extension cut by the end of the file",
         [&] {
             WAVEFORMATEX f = pcm;
             // A tag other than PCM makes the extension part of the record, so its missing bytes
             // matter.
             f.wFormatTag = 2;
             Bytes ext = prefix(FmtBody(f), 16);
             PutU16(ext, 32);
             Append(ext, Bytes(32, 1));
             // The chunk claims 16 + 2 + 32 = 50 bytes and the file ends after 30 of them. The
             // first 16 are complete, but a record with part of its extension gone is still
             // refused.
             return Riff()
                 .Add("data", s)
                 .AddRaw(ChunkWithSize("fmt ", 50, prefix(ext, 30)))
                 .Build();
         }(),
         Outcome::Rejected,
         kFormatCut,
         {}},
        {"a chunk before fmt runs past the end of the file",
         Riff()
             .AddRaw(ChunkWithSize("JUNK", 0x00100000, Bytes(4)))
             .Add("fmt ", fmt)
             .Add("data", s)
             .Build(),
         Outcome::Rejected,
         kNoFormat,
         {}},
        {"a chunk before fmt claims 0xFFFFFFFF bytes",
         Riff()
             .AddRaw(ChunkWithSize("JUNK", 0xFFFFFFFFu, Bytes(4)))
             .Add("fmt ", fmt)
             .Add("data", s)
             .Build(),
         Outcome::Rejected,
         kNoFormat,
         {}},
        {"fmt runs past the end and swallows the data chunk",
         Riff().AddRaw(ChunkWithSize("fmt ", 0x00100000, fmt)).Add("data", s).Build(),
         Outcome::NoData,
         kNoData,
         {}},
        {"data runs past the end and swallows the fmt chunk",
         Riff().AddRaw(ChunkWithSize("data", 0x00100000, s)).Add("fmt ", fmt).Build(),
         Outcome::Rejected,
         kNoFormat,
         {}},
        {"RIFF size ends after fmt",
         Riff().Size(4 + 8 + 16).Add("fmt ", fmt).Add("data", s).Build(),
         Outcome::NoData,
         kNoData,
         {}},
        {"RIFF size ends inside the data chunk's header",
         Riff().Size(4 + 8 + 16 + 5).Add("fmt ", fmt).Add("data", s).Build(),
         Outcome::NoData,
         kNoData,
         {}},
        {"RIFF size ends inside the samples: the chunk's own size stands",
         Riff().Size(4 + 8 + 16 + 8 + 3).Add("fmt ", fmt).Add("data", s).Build(), Outcome::Readable,
         TEXT(""), s},
        {"RIFF size holds only the form type",
         Riff().Size(4).Add("fmt ", fmt).Add("data", s).Build(),
         Outcome::Rejected,
         kNoFormat,
         {}},
        {"RIFF size 0, a streaming recorder's placeholder: to the end of the file",
         Riff().Size(0).Add("fmt ", fmt).Add("data", s).Build(), Outcome::Readable, TEXT(""), s},
        {"fmt only inside the data chunk",
         Riff().Add("data", Chunk("fmt ", fmt)).Build(),
         Outcome::Rejected,
         kNoFormat,
         {}},
        {"fmt only inside a LIST",
         Riff()
             .Add("LIST",
                  [&] {
                      // The form type comes first, as in a real LIST, and then a well-formed "fmt
                      // ". The search stays on the top level and doesn't look inside other chunks.
                      Bytes b{'I', 'N', 'F', 'O'};
                      Append(b, Chunk("fmt ", fmt));
                      return b;
                  }())
             .Add("data", s)
             .Build(),
         Outcome::Rejected,
         kNoFormat,
         {}},
        {"a data chunk holding a fmt chunk, and the real fmt after it",
         Riff().Add("data", Chunk("fmt ", FmtBody(PcmFormat(1, 1, 8)))).Add("fmt ", fmt).Build(),
         Outcome::Readable, TEXT(""), Chunk("fmt ", FmtBody(PcmFormat(1, 1, 8)))},
        {"empty data chunk",
         Riff().Add("fmt ", fmt).Add("data", {}).Build(),
         Outcome::Readable,
         TEXT(""),
         {}},
        {"a chunk header cut after its id",
         [&] {
             Bytes b = Riff().Add("fmt ", fmt).Build();
             // Four bytes of id with no size after them don't make a chunk, so the file counts as
             // having no data and its record is kept.
             PutId(b, "data");
             return b;
         }(),
         Outcome::NoData,
         kNoData,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedImage o(c.image);
        // The reason is checked for the readable rows too, where it must be empty.
        EXPECT_EQ(o.reader.GetOpenFailure(), c.reason);
        expectOutcome(o.reader, o.result, c.outcome, c.data);
    }
}

TEST(ReaderMalformed, HeaderWithoutDataKeepsTheRecordAndDeliversNothing) {
    const WAVEFORMATEX pcm = PcmFormat(1, 8000, 8);
    TempFile good(MakeWav(pcm, Pattern(100)));
    const Bytes noData[] = {
        Riff().Add("fmt ", FmtBody(pcm)).Add("JUNK", Bytes(5)).Build(),
        // "data" exists, but after the RIFF chunk's end.
        [&] {
            // The chunk is complete and readable, but it is added after the RIFF size was set.
            Bytes b = Riff().Add("fmt ", FmtBody(pcm)).Build();
            Append(b, Chunk("data", Pattern(10)));
            return b;
        }(),
    };
    for (const auto& image : noData) {
        WaveReader reader;
        // A good file is opened first, so the reader has earlier state when the second Open fails.
        ASSERT_EQ(reader.Open(good.Path().c_str()), S_OK);
        TempFile file(image);
        EXPECT_EQ(reader.Open(file.Path().c_str()), E_FAIL);
        EXPECT_EQ(reader.GetOpenFailure(), kNoData);
        ASSERT_NE(reader.GetFormat(), nullptr);
        EXPECT_EQ(reader.GetFormat()->nSamplesPerSec, 8000u);
        EXPECT_EQ(reader.GetDataSize(), 100u);  // still the last file that opened
        // E_FAIL and not CO_E_NOTINITIALIZED, because the record of the failed file is there.
        EXPECT_EQ(reader.Rewind(), E_FAIL);
        EXPECT_EQ(reader.SeekToSample(0), E_FAIL);
        BYTE b[4];
        // Set to something other than 0, so that the check below proves Read cleared it.
        DWORD got = 7;
        EXPECT_EQ(reader.Read(b, 4, &got), E_FAIL);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(reader.GetDataSize(), 100u);
        // Data that was never there doesn't count as data that ended early.
        EXPECT_FALSE(reader.DataEndedEarly());
        EXPECT_EQ(reader.Close(), S_OK);
    }
    // With no earlier success there is no size to keep, so the same image gives 0 here and 100
    // above.
    WaveReader fresh;
    TempFile file(noData[0]);
    EXPECT_EQ(fresh.Open(file.Path().c_str()), E_FAIL);
    EXPECT_EQ(fresh.GetDataSize(), 0u);
}

// Every prefix of a file, and every single-byte corruption of its header, is either opened
// or refused with a reason; reads stay inside what the file holds (the sanitizer builds
// watch the memory).
TEST(ReaderMalformed, TruncatedAndCorruptedFilesNeverCrash) {
    // A tag other than PCM with a count of 2 and two bytes, 20 in all, so that the cuts and
    // corruptions also reach the handling of the extension.
    Bytes fmt = prefix(FmtBody(PcmFormat(2, 8000, 16, 0x0011)), 16);
    PutU16(fmt, 2);
    Append(fmt, Bytes{0xF9, 0xF9});
    // The bodies of 3 and 41 bytes are odd, which brings the pad bytes into play as well.
    const Bytes image = Riff()
                            .Add("JUNK", Bytes(3))
                            .Add("fmt ", fmt)
                            .Add("data", Pattern(41))
                            .Add("LIST", Bytes(4))
                            .Build();
    // A failed ASSERT in here leaves only the lambda, so the loops go on with the next image.
    auto exercise = [](const Bytes& bytes) {
        OpenedImage o(bytes);
        ASSERT_TRUE(o.result == S_OK || o.result == E_FAIL);
        // A reason is present exactly when Open failed.
        EXPECT_EQ(o.reader.GetOpenFailure().empty(), o.result == S_OK);
        if (o.result == S_OK) {
            // A corrupted size must not lead to more bytes than exist. With byte 59 set to 0xFF
            // the data chunk claims 0xFF000029 bytes while the whole file is little over a
            // hundred.
            EXPECT_LE(ReadAll(o.reader, 7).size(), bytes.size());
            EXPECT_EQ(o.reader.SeekToSample(0xFFFFFFFFu), S_OK);
            DWORD got = 1;
            BYTE b[8];
            EXPECT_EQ(o.reader.Read(b, 8, &got), S_OK);
            EXPECT_EQ(got, 0u);
        }
    };
    // From the empty file up to and including the whole image.
    for (std::size_t n = 0; n <= image.size(); ++n)
        exercise(Bytes(image.begin(), image.begin() + n));
    // The first 64 bytes take in the RIFF header, the JUNK chunk, the whole format chunk, the data
    // chunk's header at 52-59 and the first four samples bytes.
    for (std::size_t i = 0; i < 64; ++i)
        for (std::uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes bad = image;
            bad[i] = v;
            exercise(bad);
        }
}

// The numeric fields are taken as they stand; only a frame size of 0 is refused.
TEST(ReaderMalformed, FormatFieldsOutOfRange) {
    // 24 bytes are whole frames at both frame sizes used here, 4 and 1.
    const Bytes s = Pattern(24);
    WAVEFORMATEX noChannels = PcmFormat(2, 8000, 16);
    // Changed after PcmFormat has filled in the record, so the frame size keeps its valid value.
    noChannels.nChannels = 0;
    WAVEFORMATEX zeros{};
    zeros.wFormatTag = WAVE_FORMAT_PCM;
    // The one number that has to be non-zero for the file to open.
    zeros.nBlockAlign = 4;
    // The largest extension a 16-bit count can state, all of it present: 16 + 2 + 65535 = 65553
    // bytes. The length is odd, so a pad byte precedes the data chunk.
    const Bytes fullExtension = fmtWithExtension(0x55, 0xFFFF, Pattern(0xFFFF, 3));
    struct Case {
        const char* what;
        Bytes fmt;
        WORD channels;
        // The count as cut to the chunk: 65535 in a 20-byte chunk leaves 2. In a PCM chunk it
        // becomes 0, even though 8 bytes follow it.
        WORD cbSize;
    } cases[] = {
        {"nChannels 0", FmtBody(noChannels), 0, 0},
        {"every field 0 but the frame size", FmtBody(zeros), 0, 0},
        {"cbSize 65535, all present", fullExtension, 1, 0xFFFF},
        {"cbSize 65535 in a 20-byte chunk", fmtWithExtension(0x55, 0xFFFF, Bytes(2, 9)), 1, 2},
        {"cbSize 65535 in a PCM chunk", fmtWithExtension(WAVE_FORMAT_PCM, 0xFFFF, Bytes(8)), 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedImage o(Riff().Add("fmt ", c.fmt).Add("data", s).Build());
        expectOutcome(o.reader, o.result, Outcome::Readable, s);
        const WAVEFORMATEX* f = o.reader.GetFormat();
        // An ASSERT that fails inside expectOutcome returns only from there, so the pointer is
        // checked again before it is used.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->nChannels, c.channels);
        // This has to stop the test on a mismatch, because cbSize is the length of both ranges
        // compared below.
        ASSERT_EQ(f->cbSize, c.cbSize);
        const auto* record = reinterpret_cast<const std::uint8_t*>(f);
        EXPECT_EQ(Bytes(record + 18, record + 18 + f->cbSize),
                  Bytes(c.fmt.begin() + 18, c.fmt.begin() + 18 + f->cbSize));
    }
}

// Linux's paths: bytes that need not be UTF-8 (Windows' names are UTF-16 themselves).
#ifndef _WIN32
class ReaderMalformedPaths : public testing::Test {
  protected:
    // Each test gets a directory of its own. mkdtemp writes the final name over the X's in tmpl,
    // so the array must be writable and is copied only after the call.
    void SetUp() override {
        char tmpl[] = "/tmp/brevitone-paths-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The name goes to the file system byte for byte, without conversion, which is how one that
    // isn't UTF-8 can be created. The content is a valid WAV file, so opening it by mistake would
    // succeed and be noticed.
    std::string Write(const std::string& name) {
        std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary);
        const Bytes wav = MakeWav(PcmFormat(1, 8000, 8), Pattern(16));
        out.write(reinterpret_cast<const char*>(wav.data()),
                  static_cast<std::streamsize>(wav.size()));
        return path;
    }
    std::string dir_;
};

// A path with an unpaired surrogate names no file here: it is refused, and never opens the
// file whose name holds U+FFFD in its place. A name whose bytes are not UTF-8 has no UTF-16
// path; the replacement text a dialog would show does not reach it either.
TEST_F(ReaderMalformedPaths, DirectoriesAndUnconvertibleNamesAreRefused) {
    Write("a\xEF\xBF\xBD.wav");  // "a" U+FFFD ".wav"
    // The byte 0xFF occurs nowhere in UTF-8. Converted for display, this name would read as "b"
    // U+FFFD ".wav", the path tried in the last row.
    Write("b\xFF.wav");
    const WideString dir = WideFromUtf8(dir_);
    // The expected reason is the system's own message, so the test doesn't depend on its wording.
    const WideString missing = WideFromUtf8(std::strerror(ENOENT));
    // The surrogates stand alone in three ways: a high one followed by a dot, a low one with no
    // high one before it, and a high one at the very end of the path, where nothing is left to
    // pair it with.
    const struct {
        WideString path, reason;
    } cases[] = {
        {dir, TEXT("not a regular file")},
        {dir + TEXT("/a") + WCHAR(0xD800) + TEXT(".wav"), missing},
        {dir + TEXT("/a") + WCHAR(0xDC00) + TEXT(".wav"), missing},
        {dir + TEXT("/a") + WCHAR(0xDBFF), missing},
        {dir + TEXT("/b") + WCHAR(0xFFFD) + TEXT(".wav"), missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8FromWide(c.path));
        WaveReader reader;
        // Open runs before expectOutcome looks at the reader, because arguments are evaluated
        // before the call.
        expectOutcome(reader, reader.Open(c.path.c_str()), Outcome::Rejected, {});
        EXPECT_EQ(reader.GetOpenFailure(), c.reason);
    }
    WaveReader reader;
    // The counter-check: with a real U+FFFD in the path the file opens, so the refusals above were
    // not due to a missing or unreadable file.
    EXPECT_EQ(reader.Open((dir + TEXT("/a") + WCHAR(0xFFFD) + TEXT(".wav")).c_str()), S_OK);
}
#endif

// Skipping a chunk is a seek: a million empty and one-byte chunks before the format and the
// samples are passed over by Open and by every seek, in a memory file and in a file.
TEST(ReaderMalformed, MillionTinyChunksBeforeTheSamples) {
    const Bytes s = Pattern(4000);
    Bytes body;
    // Ten bytes is the longest chunk, 8 of header and 2 of body, so this is enough for all of
    // them; the chunks come to 9000000 bytes.
    body.reserve(1000000 * 10);
    for (int i = 0; i < 1000000; ++i) {
        PutId(body, i % 2 ? "JUNK" : "LIST");
        // The size is 0 for the even chunks and 1 for the odd ones. It leaves out the pad byte, so
        // a reader that steps by the size alone would lose its place at the first JUNK chunk.
        PutU32(body, i % 2);
        if (i % 2) body.insert(body.end(), {0x11, 0x00});  // a byte and its pad
    }
    const Bytes image =
        Riff().AddRaw(body).Add("fmt ", FmtBody(PcmFormat(2, 8000, 16))).Add("data", s).Build();

    TempFile file(image);
    std::vector<WideString> paths = {file.Path()};
#ifndef _WIN32
    // And as a module resource (a Windows program's are in its own image: not a test's).
    const kernel::ModuleResource table[] = {
        {TEXT("WAVE"), TEXT("tiny-chunks"), image.data(), static_cast<DWORD>(image.size())}};
    // The table points into image, which therefore has to stay alive and unchanged until the
    // earlier table is put back.
    auto saved = kernel::SetModuleResourcesForTesting(table);
    // The resource is opened by its name through the same Open call as the file.
    paths.push_back(TEXT("tiny-chunks"));
#endif
    for (const WideString& path : paths) {
        SCOPED_TRACE(Utf8FromWide(path));
        WaveReader reader;
        ASSERT_EQ(reader.Open(path.c_str()), S_OK);
        EXPECT_EQ(reader.GetDataSize(), s.size());
        // The first two frames, the last one, which leaves 4 bytes, and 1000, which is exactly the
        // end of the 4000 bytes and leaves none.
        for (DWORD frame : {0u, 1u, 999u, 1000u}) {
            SCOPED_TRACE(frame);
            ASSERT_EQ(reader.SeekToSample(frame), S_OK);
            EXPECT_EQ(ReadAll(reader, 333), Bytes(s.begin() + frame * 4, s.end()));
        }
    }
#ifndef _WIN32
    // Puts the earlier table back, so that later tests don't find a resource whose bytes are gone.
    kernel::SetModuleResourcesForTesting(saved);
#endif
}

}  // namespace
