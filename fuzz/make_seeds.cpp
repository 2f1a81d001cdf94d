// Writes the fuzzer's seed corpus into the directory given: the layouts common tools write,
// and the odd ones the reader must survive, each built by the tests' RIFF builder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/riff_builder.h"

using namespace testsupport;

namespace {

// Keeps the first n bytes of the format body, or pads it with zeros if it is shorter. The callers
// ask for 16, everything before cbSize, so they can put their own count and extra bytes behind it.
Bytes head(const WAVEFORMATEX& f, std::size_t n) {
    Bytes b = FmtBody(f);
    b.resize(n);
    return b;
}

// Each pair is a name and a whole file image. The names must differ, because main builds the file
// names from them.
std::vector<std::pair<std::string, Bytes>> seeds() {
    const WAVEFORMATEX pcm16 = PcmFormat(2, 44100, 16);
    const WAVEFORMATEX pcm8 = PcmFormat(1, 8000, 8);
    const WAVEFORMATEX pcm24 = PcmFormat(2, 48000, 24);
    const WAVEFORMATEX flt = FloatFormat(2, 48000);
    const WAVEFORMATEXTENSIBLE ext = ExtensibleFormat(2, 96000, 32, KSDATAFORMAT_SUBTYPE_PCM);
    const Bytes samples = Pattern(300);

    Bytes flt18 = head(flt, 16);
    PutU16(flt18, 0);
    // The count agrees with what follows it: 6 extra bytes, 16 + 2 + 6 = 24 in all.
    Bytes adpcm = head(PcmFormat(1, 22050, 4, 2), 16);
    PutU16(adpcm, 6);
    Append(adpcm, Pattern(6, 7));
    // The count claims 65535 extra bytes but only 4 follow, 16 + 2 + 4 = 22 in all, so a reader
    // must stop at the chunk's end rather than believe the count.
    Bytes bigCount = head(PcmFormat(1, 8000, 8, 0x11), 16);
    PutU16(bigCount, 0xFFFF);
    Append(bigCount, Bytes(4, 0x33));

    std::vector<std::pair<std::string, Bytes>> out = {
        {"pcm16", MakeWav(pcm16, samples)},
        {"pcm8-odd", MakeWav(pcm8, Pattern(33))},
        {"pcm24", MakeWav(pcm24, Pattern(360))},
        {"float16", MakeWav(flt, samples)},
        {"float18",
         Riff().Add("fmt ", flt18).Add("fact", Bytes{8, 0, 0, 0}).Add("data", samples).Build()},
        {"extensible", MakeWav(ext.Format, samples)},
        {"data-first", Riff().Add("data", samples).Add("fmt ", FmtBody(pcm16)).Build()},
        {"junk-odd", Riff()
                         .Add("JUNK", Bytes(3, 1))
                         .Add("fmt ", FmtBody(pcm16))
                         .Add("LIST", Pattern(5))
                         .Add("data", samples)
                         .Build()},
        {"adpcm-extra", Riff().Add("fmt ", adpcm).Add("data", Pattern(64)).Build()},
        {"count-past-chunk", Riff().Add("fmt ", bigCount).Add("data", Pattern(64)).Build()},
        {"no-data", Riff().Add("fmt ", FmtBody(pcm16)).Build()},
        {"data-cut-short", Riff()
                               .Add("fmt ", FmtBody(pcm16))
                               .AddRaw(ChunkWithSize("data", 0xFFFFFFFFu, Pattern(100)))
                               .Build()},
        {"riff-too-small",
         Riff().Size(20).Add("fmt ", FmtBody(pcm16)).Add("data", samples).Build()},
        {"data-outside-riff",
         [&] {
             // The samples go on after Build has finished the image, so the RIFF size does not
             // cover them.
             Bytes b = Riff().Add("fmt ", FmtBody(pcm16)).Build();
             Append(b, Chunk("data", samples));
             return b;
         }()},
        {"fmt-in-data", Riff().Add("data", Chunk("fmt ", FmtBody(pcm16))).Build()},
        {"many-chunks",
         [&] {
             Riff r;
             // Lengths repeat 0, 1, 2, so a walk to the format chunk steps over empty, odd and
             // even bodies: 8, 10 and 10 bytes with header and pad byte.
             for (int i = 0; i < 200; ++i) r.Add("JUNK", Bytes(i % 3));
             return r.Add("fmt ", FmtBody(pcm16)).Add("data", samples).Build();
         }()},
        {"large-data", MakeWav(PcmFormat(8, 192000, 32), Pattern(70000))},
        {"tiny", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
    };
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    for (const auto& [name, bytes] : seeds()) {
        // Opening truncates, so another run replaces seeds of the same name and leaves other files
        // in the directory alone.
        std::ofstream out(std::filesystem::path(argv[1]) / ("seed-" + name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
