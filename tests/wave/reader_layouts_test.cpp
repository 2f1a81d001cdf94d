// Every well-formed layout common tools write opens, parses to the right record, and reads
// back its samples exactly.
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"
#include "wave/plain_format.h"

namespace {

using namespace testsupport;

// One file image with what the reader must make of it. The expected record is split into format,
// cbSize and extra because the test compares those three parts separately.
struct Layout {
    std::string name;
    Bytes image;
    WAVEFORMATEX format;  // the first 16 bytes are expected as they stand
    WORD cbSize;
    Bytes extra;  // the record's bytes from 18 on
    Bytes samples;
    WORD plainTag;  // what the player is handed
};

// These bytes end just before cbSize, which the tests check on its own. The extension test also
// uses them as the start of a hand-made "fmt " body.
Bytes head16(const WAVEFORMATEX& f) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&f);
    return Bytes(p, p + 16);
}

// From byte 18 to the end of the 40-byte record are 22 bytes, the cbSize an extensible format
// carries.
Bytes extension(const WAVEFORMATEXTENSIBLE& x) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&x);
    return Bytes(p + 18, p + sizeof(x));
}

// The text in ISFT is 5 bytes long, so the list holds a sub-chunk of odd length.
Bytes listInfo() {
    Bytes b;
    PutId(b, "INFO");
    Append(b, Chunk("ISFT", Bytes{'t', 'o', 'o', 'l', 0}));
    return b;
}

std::vector<Layout> layouts() {
    std::vector<Layout> out;
    // For records whose own tag is already the plain one. The seed is taken from the number of
    // layouts so far, which gives each of these files different samples.
    auto plain = [&](std::string name, WAVEFORMATEX f, std::size_t bytes) {
        Bytes s = Pattern(bytes, static_cast<std::uint32_t>(out.size() + 1));
        out.push_back({name, MakeWav(f, s), f, 0, {}, s, f.wFormatTag});
    };
    plain("pcm8_mono_odd_data", PcmFormat(1, 8000, 8), 1001);
    // One second of 4-byte frames and two frames more, 176408 bytes, so the data is no multiple of
    // the 4096-byte steps ReadAll takes.
    plain("pcm16_stereo", PcmFormat(2, 44100, 16), 44100 * 4 + 8);
    plain("pcm24_stereo", PcmFormat(2, 48000, 24), 6 * 1000);
    plain("pcm32_quad", PcmFormat(4, 96000, 32), 16 * 777);
    plain("float_18_byte_fmt", FloatFormat(2, 44100), 8 * 500);

    {
        // Float written with a 16-byte "fmt " and a "fact" chunk: no extension count at all.
        WAVEFORMATEX f = FloatFormat(1, 22050);
        Bytes s = Pattern(4 * 300, 40);
        Bytes fmt(reinterpret_cast<const std::uint8_t*>(&f),
                  reinterpret_cast<const std::uint8_t*>(&f) + 16);
        Bytes fact;
        // The frame count: 1200 bytes of samples at 4 bytes a frame.
        PutU32(fact, 300);
        out.push_back({"float_16_byte_fmt_then_fact",
                       Riff().Add("fmt ", fmt).Add("fact", fact).Add("data", s).Build(),
                       f,
                       0,
                       {},
                       s,
                       WAVE_FORMAT_IEEE_FLOAT});
    }
    for (auto [name, sub, bits, tag] :
         {std::tuple{"extensible_pcm24_6ch", KSDATAFORMAT_SUBTYPE_PCM, 24, WORD{WAVE_FORMAT_PCM}},
          std::tuple{"extensible_float_stereo", KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 32,
                     WORD{WAVE_FORMAT_IEEE_FLOAT}}}) {
        // The bit depth picks the channel count: 24 bits gives the six-channel file, 32 bits the
        // stereo one.
        auto x = ExtensibleFormat(bits == 24 ? 6 : 2, 48000, static_cast<WORD>(bits), sub);
        // Whole frames whatever the block align, and as many as the "fact" chunk states.
        Bytes s = Pattern(x.Format.nBlockAlign * 333u, 50);
        Bytes fact;
        PutU32(fact, 333);
        out.push_back(
            {name, Riff().Add("fmt ", FmtBody(x.Format)).Add("fact", fact).Add("data", s).Build(),
             x.Format, 22, extension(x), s, tag});
    }
    {
        WAVEFORMATEX f = PcmFormat(2, 44100, 16);
        Bytes s = Pattern(4 * 1234, 60);
        // Chunks the reader has no use for stand on both sides of the data, so it must skip to the
        // samples and stop at their end instead of running on into the second LIST.
        out.push_back({"junk_list_before_and_after_data",
                       Riff()
                           .Add("JUNK", Bytes(28))
                           .Add("fmt ", FmtBody(f))
                           .Add("LIST", listInfo())
                           .Add("data", s)
                           .Add("LIST", listInfo())
                           .Add("id3 ", Bytes(11, 0x49))
                           .Build(),
                       f,
                       0,
                       {},
                       s,
                       WAVE_FORMAT_PCM});
        // The search for "fmt " has to pass over the data, and the reader then has to go back for
        // the samples. The 3-byte and 1-byte chunks are each followed by a pad byte that their
        // size doesn't count; missing it would put the next header one byte off.
        out.push_back({"data_before_fmt_after_odd_chunks",
                       Riff()
                           .Add("odd1", Bytes(3, 0xAA))
                           .Add("data", s)
                           .Add("odd2", Bytes(1, 0xBB))
                           .Add("fmt ", FmtBody(f))
                           .Build(),
                       f,
                       0,
                       {},
                       s,
                       WAVE_FORMAT_PCM});
        Bytes fmt18 = FmtBody(f);
        // The count sits in bytes 16-17 and two more bytes follow, which makes 20. The expected
        // cbSize is still 0, with no extra bytes.
        PutU16(fmt18, 0xBEEF);  // a PCM record never carries an extension
        Append(fmt18, Bytes{1, 2});
        out.push_back({"pcm_fmt_of_20_bytes",
                       Riff().Add("fmt ", fmt18).Add("data", s).Build(),
                       f,
                       0,
                       {},
                       s,
                       WAVE_FORMAT_PCM});
        // The RIFF size is already set when the second data chunk is appended, so that chunk lies
        // outside it and the expected samples stay those of the first.
        Bytes trailing = MakeWav(f, s);
        Append(trailing, Chunk("data", Bytes(64, 0xEE)));  // outside the RIFF chunk: ignored
        out.push_back({"bytes_after_the_riff_chunk", trailing, f, 0, {}, s, WAVE_FORMAT_PCM});
    }
    return out;
}

TEST(ReaderLayouts, OpensParsesAndReadsEveryCommonLayout) {
    for (const auto& c : layouts()) {
        SCOPED_TRACE(c.name);
        OpenedImage o(c.image);
        ASSERT_EQ(o.result, S_OK);
        const WAVEFORMATEX* wfx = o.reader.GetFormat();
        ASSERT_NE(wfx, nullptr);
        EXPECT_EQ(head16(*wfx), head16(c.format));
        EXPECT_EQ(wfx->cbSize, c.cbSize);
        const auto* rec = reinterpret_cast<const std::uint8_t*>(wfx);
        // The range is as long as the reader's own cbSize says, and empty on both sides when that
        // is 0.
        EXPECT_EQ(Bytes(rec + 18, rec + 18 + wfx->cbSize), c.extra);
        EXPECT_EQ(o.reader.GetDataSize(), c.samples.size());
        EXPECT_EQ(ReadAll(o.reader), c.samples);

        WAVEFORMATEX plainFormat;
        // The record goes in as the reader holds it, extension included. The result must have
        // cbSize 0 in every layout, since each is PCM or float, plain or extensible.
        ASSERT_TRUE(PlainFormatOf(wfx, &plainFormat));
        EXPECT_EQ(plainFormat.wFormatTag, c.plainTag);
        EXPECT_EQ(plainFormat.cbSize, 0);
        EXPECT_EQ(plainFormat.nBlockAlign, c.format.nBlockAlign);
    }
}

// The extension count and bytes of a non-PCM "fmt " come only from inside the chunk.
TEST(ReaderLayouts, ExtensionComesFromInsideTheFmtChunk) {
    // The tag is not PCM, so the extension count is heeded; in a PCM record it would be dropped.
    const WAVEFORMATEX f = PcmFormat(2, 8000, 16, 0x0002);
    struct Case {
        const char* what;
        std::size_t chunkSize;
        WORD count;  // written at bytes 16-17 when the chunk holds them
        // Expected is the smaller of the count and the bytes the chunk holds after byte 18. A
        // chunk of 24 holds 6, so a count of 100 becomes 6; a chunk of 30 holds 12, so a count of
        // 4 stays 4. Below 18 bytes there is no count and the result is 0.
        WORD cbSize;
    } cases[] = {
        {"16 bytes", 16, 0, 0},
        {"17 bytes", 17, 0, 0},
        {"count 0", 18, 0, 0},
        {"count 22 in 40", 40, 22, 22},
        {"count cut to 6", 24, 100, 6},
        {"count less than held", 30, 4, 4},
        {"odd chunk, count cut", 21, 9, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes fmt = head16(f);
        // A 17-byte chunk holds only half of the count, so none is written and its last byte comes
        // from the pattern.
        if (c.chunkSize >= 18) PutU16(fmt, c.count);
        Bytes tail = Pattern(c.chunkSize, 7);
        while (fmt.size() < c.chunkSize) fmt.push_back(tail[fmt.size()]);
        fmt.resize(c.chunkSize);
        const Bytes s = Pattern(400, 8);
        // "data" right after, so a count taken from outside the chunk would read its header.
        OpenedImage o(Riff().Add("fmt ", fmt).Add("data", s).Build());
        ASSERT_EQ(o.result, S_OK);
        const WAVEFORMATEX* wfx = o.reader.GetFormat();
        ASSERT_NE(wfx, nullptr);
        EXPECT_EQ(wfx->cbSize, c.cbSize);
        const auto* rec = reinterpret_cast<const std::uint8_t*>(wfx);
        // With a cbSize of 0 the expected bytes are spelled out as empty, because the 16- and
        // 17-byte chunks have no position 18 to start from.
        EXPECT_EQ(Bytes(rec + 18, rec + 18 + wfx->cbSize),
                  c.cbSize ? Bytes(fmt.begin() + 18, fmt.begin() + 18 + c.cbSize) : Bytes{});
        // The samples must still start in the right place after the chunks of 17 and 21 bytes,
        // which are padded to an even length.
        EXPECT_EQ(ReadAll(o.reader), s);
    }
}

}  // namespace
