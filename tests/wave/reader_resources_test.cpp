// A path that is not a file falls back to a module resource of type "WAVE", then "WAV",
// read from a private copy exactly like the same bytes in a file.
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/testing/resources_testing.h"
#include "tests/wave/reader_fixture.h"

namespace {

using namespace testsupport;

// Swaps the process-wide resource table for the length of one test and puts the previous one back,
// so tests cannot see each other's entries.
class ReaderResources : public testing::Test {
  protected:
    // The entries move into the member first, so the vector lives on after this call, until the
    // fixture is destroyed.
    void Install(std::vector<kernel::ModuleResource> entries) {
        entries_ = std::move(entries);
        kernel::SetModuleResourcesForTesting(entries_);
    }
    void SetUp() override { saved_ = kernel::SetModuleResourcesForTesting({}); }
    void TearDown() override { kernel::SetModuleResourcesForTesting(saved_); }

    std::vector<kernel::ModuleResource> entries_;
    // A span owns nothing: the previous table has to stay alive elsewhere until TearDown hands it
    // back.
    std::span<const kernel::ModuleResource> saved_;
};

// Keeps the pointers it is given, so the name and the bytes must outlive the entry; a temporary
// Bytes would leave it dangling.
kernel::ModuleResource entry(LPCWSTR type, LPCWSTR name, const Bytes& bytes) {
    return {type, name, bytes.data(), static_cast<DWORD>(bytes.size())};
}

TEST_F(ReaderResources, WaveWinsOverWavAndNamesIgnoreCase) {
    const Bytes wave = MakeWav(PcmFormat(1, 8000, 8), Pattern(30, 1));
    const Bytes wav = MakeWav(PcmFormat(2, 11025, 8), Pattern(40, 2));
    const Bytes garbage = {'R', 'I', 'F', 'F', 1, 2};
    // The WAV chime comes before the WAVE one, so taking the first match in table order would pick
    // the wrong type.
    Install({
        entry(u"WAV", u"chime", wav),
        entry(u"WAVE", u"Chime", wave),
        entry(u"WAV", u"OnlyWav", wav),
        {u"WAVE", u"Empty", wave.data(), 0},
        {u"WAVE", u"NoData", nullptr, 44},
        entry(u"WAVE", u"Garbage", garbage),
        entry(u"DATA", u"OtherType", wave),
    });
    struct Case {
        LPCWSTR name;
        HRESULT result;
        // Null marks a name that must fail to open; otherwise it is the image whose samples are
        // expected.
        const Bytes* samplesOf;
    } cases[] = {
        {u"CHIME", S_OK, &wave},       {u"onlywav", S_OK, &wav},
        {u"Empty", E_FAIL, nullptr},   {u"NoData", E_FAIL, nullptr},
        {u"Garbage", E_FAIL, nullptr}, {u"OtherType", E_FAIL, nullptr},
        {u"missing", E_FAIL, nullptr}, {u"", E_FAIL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kernel::ToUtf8(c.name));
        WaveReader reader;
        EXPECT_EQ(reader.Open(c.name), c.result);
        if (!c.samplesOf) {
            EXPECT_EQ(reader.GetFormat(), nullptr);
            continue;
        }
        // MakeWav's header takes 44 bytes: the 74-byte WAVE image leaves 30 of data, the WAV one
        // 40, so the size tells which was chosen.
        EXPECT_EQ(reader.GetDataSize() + 44, c.samplesOf->size());
        EXPECT_EQ(ReadAll(reader), Bytes(c.samplesOf->begin() + 44, c.samplesOf->end()));
    }
}

// The same script of operations on a resource and on a file of the same bytes.
TEST_F(ReaderResources, ResourceReadsExactlyLikeTheSameFile) {
    const Bytes image = Riff()
                            .Add("LIST", Bytes(9, 1))
                            .Add("fmt ", FmtBody(PcmFormat(2, 44100, 16)))
                            .Add("data", Pattern(4 * 70001))
                            .Build();
    Install({entry(u"WAVE", u"song", image)});
    TempFile file(image);
    // Logs what each step delivers, so that comparing two logs compares the whole behaviour,
    // whatever the source.
    auto transcript = [](LPCWSTR path) {
        WaveReader reader;
        std::vector<Bytes> log;
        log.push_back({static_cast<std::uint8_t>(reader.Open(path) == S_OK)});
        const auto* f = reinterpret_cast<const std::uint8_t*>(reader.GetFormat());
        log.push_back(Bytes(f, f + 18));
        log.push_back(ReadAll(reader, 65536 + 3));
        // The data holds 70001 frames of 4 bytes. 70001 is exactly the end, 3 goes back near the
        // start, 69000 leaves 1001 frames or 4004 bytes, and 90000 lies past the end.
        for (DWORD k : {70001u, 3u, 69000u, 90000u}) {
            reader.SeekToSample(k);
            log.push_back(ReadAll(reader, 1000));
        }
        reader.Rewind();
        log.push_back(ReadAll(reader, 1 << 20));
        return log;
    };
    EXPECT_EQ(transcript(u"song"), transcript(file.Path().c_str()));
}

TEST_F(ReaderResources, AFileOfThatNameWinsAndTheCopyOutlivesTheTable) {
    const Bytes fromFile = MakeWav(PcmFormat(1, 8000, 8), Pattern(20, 3));
    const Bytes fromResource = MakeWav(PcmFormat(1, 8000, 8), Pattern(50, 4));
    TempFile file(fromFile);
    // Held in a variable because the entry below keeps a pointer to its characters.
    const std::u16string path = file.Path();
    Install({entry(u"WAVE", path.c_str(), fromResource), entry(u"WAVE", u"res", fromResource)});

    WaveReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), S_OK);
    // 20 bytes is the file's size; the resource of the same name has 50.
    EXPECT_EQ(reader.GetDataSize(), 20u);

    // Re-opening resources frees each earlier copy (the address sanitizer build checks).
    for (int i = 0; i < 20; ++i) ASSERT_EQ(reader.Open(u"res"), S_OK);
    // Emptied before the first Read, so the samples must come from the reader's own copy.
    kernel::SetModuleResourcesForTesting({});
    EXPECT_EQ(ReadAll(reader), Bytes(fromResource.begin() + 44, fromResource.end()));
}

}  // namespace
