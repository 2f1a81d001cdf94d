// The format handed to the player: full extensible PCM and float records become plain tags;
// everything else is passed on as it stands for the player to judge.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/riff_builder.h"
#include "wave/plain_format.h"

namespace {

using namespace testsupport;

// All 18 bytes of the packed record are compared, so a field that was left unwritten fails the
// test as surely as a wrong one.
bool sameBytes(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return std::memcmp(&a, &b, sizeof(WAVEFORMATEX)) == 0;
}

TEST(PlainFormat, ExtensiblePcmAndFloatBecomePlainTags) {
    // This differs from the PCM sub-format only in its first field, 2 instead of 1, so a match on
    // the shared tail alone would turn it into a plain tag.
    const GUID other = {
        0x00000002, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    struct Case {
        const char* what;
        GUID sub;
        WORD cbSize;
        WORD tag;  // expected
    } cases[] = {
        {"pcm", KSDATAFORMAT_SUBTYPE_PCM, 22, WAVE_FORMAT_PCM},
        {"float", KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 22, WAVE_FORMAT_IEEE_FLOAT},
        {"pcm, longer extension", KSDATAFORMAT_SUBTYPE_PCM, 30, WAVE_FORMAT_PCM},
        {"other sub-format", other, 22, WAVE_FORMAT_EXTENSIBLE},
        {"extension too short", KSDATAFORMAT_SUBTYPE_PCM, 21, WAVE_FORMAT_EXTENSIBLE},
        {"no extension", KSDATAFORMAT_SUBTYPE_PCM, 0, WAVE_FORMAT_EXTENSIBLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The spare bytes back the row with cbSize 30: 18 + 30 = 48, which is the 40-byte
        // extensible record plus these 8.
        struct {
            WAVEFORMATEXTENSIBLE x;
            BYTE more[8];
        } record{};
        record.x = ExtensibleFormat(6, 48000, 24, c.sub);
        record.x.Format.cbSize = c.cbSize;
        WAVEFORMATEX out;
        // The fill makes a field that PlainFormatOf doesn't set stand out in the comparison.
        std::memset(&out, 0xAB, sizeof(out));
        ASSERT_TRUE(PlainFormatOf(&record.x.Format, &out));
        WAVEFORMATEX expected = record.x.Format;
        if (c.tag != WAVE_FORMAT_EXTENSIBLE) {
            expected.wFormatTag = c.tag;
            expected.cbSize = 0;
        }
        EXPECT_TRUE(sameBytes(out, expected));
    }
}

TEST(PlainFormat, OtherRecordsPassUnchanged) {
    WAVEFORMATEX adpcm = PcmFormat(2, 22050, 4, 0x0002);
    adpcm.cbSize = 32;  // the extra bytes are not looked at
    // Each f is a bare record with nothing behind it, so following adpcm's count of 32 would read
    // past the object.
    for (WAVEFORMATEX f : {PcmFormat(2, 44100, 16), FloatFormat(1, 96000), adpcm}) {
        WAVEFORMATEX out;
        ASSERT_TRUE(PlainFormatOf(&f, &out));
        EXPECT_TRUE(sameBytes(out, f));
    }
    WAVEFORMATEX out;
    EXPECT_FALSE(PlainFormatOf(nullptr, &out));
    EXPECT_FALSE(PlainFormatOf(&out, nullptr));
}

}  // namespace
