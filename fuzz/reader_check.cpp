// The reader checked against one arbitrary image: it is opened both as a file and as a module
// resource (a memory file). A small model of the accepted layout says what Open
// must find; the reader's results, format record and every byte it delivers are checked
// against it while the input's own trailing bytes drive reads of odd sizes, seeks, rewinds,
// closes, re-opens and cuts of the file under the reader.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/reader_check.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/testing/resources_testing.h"
#include "wave/WaveReader.h"

namespace {

constexpr std::int64_t kMaxPosition = 0x7FFFFFFF;
constexpr char16_t kResourceName[] = u"/nonexistent-brevitone-fuzz/image.wav";

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "reader invariant broken: %s\n", what);
    std::abort();
}

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) fault(#cond); \
    } while (0)

std::uint32_t u32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// What Open must make of an image.
struct Expected {
    enum { Rejected, NoData, Ready } outcome = Rejected;
    std::vector<std::uint8_t> record;  // the format record, 18 + cbSize bytes
    std::int64_t dataOffset = 0;
    std::uint32_t dataSize = 0;  // cut to the bytes the image holds
};

// First chunk with this id among the sub-chunks inside the RIFF chunk, or -1: the offset of
// its data, with its size field.
std::int64_t findChunk(const std::uint8_t* image, std::int64_t size, std::int64_t riffEnd,
                       const char* id, std::uint32_t* chunkSize) {
    std::int64_t pos = 12;
    for (;;) {
        if (pos + 8 > riffEnd || pos + 8 > size) return -1;
        std::uint32_t len = u32(image + pos + 4);
        if (std::memcmp(image + pos, id, 4) == 0) {
            *chunkSize = len;
            return pos + 8;
        }
        pos += 8 + std::int64_t{len} + (len & 1);
        if (pos > kMaxPosition) return -1;
    }
}

Expected model(const std::uint8_t* image, std::int64_t size) {
    Expected e;
    if (size < 12 || std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0)
        return e;
    // A size of 0 is a streaming recorder's placeholder; past the file (or 4 GiB) the RIFF
    // chunk ends there.
    const std::uint32_t riffSize = u32(image + 4) == 0 ? 0xFFFFFFFFu : u32(image + 4);
    const std::int64_t riffEnd = std::max<std::int64_t>(
        std::min<std::int64_t>({8 + std::int64_t{riffSize}, size, 0xFFFFFFFF}), 12);

    std::uint32_t fmtSize = 0;
    std::int64_t fmt = findChunk(image, size, riffEnd, "fmt ", &fmtSize);
    if (fmt < 0 || fmtSize < 16 || fmt + 16 > size) return e;
    if (u16(image + fmt + 12) == 0) return e;  // nBlockAlign
    std::uint16_t count = 0;
    if (u16(image + fmt) != 1 && fmtSize >= 18) {
        if (fmt + 18 > size) return e;
        count = static_cast<std::uint16_t>(
            std::min<std::uint32_t>(u16(image + fmt + 16), fmtSize - 18));
        if (fmt + 18 + count > size) return e;
    }
    if (fmt + std::int64_t{fmtSize} + (fmtSize & 1) > kMaxPosition) return e;
    e.record.assign(image + fmt, image + fmt + 16);
    e.record.push_back(static_cast<std::uint8_t>(count));
    e.record.push_back(static_cast<std::uint8_t>(count >> 8));
    e.record.insert(e.record.end(), image + fmt + 18, image + fmt + 18 + count);

    std::uint32_t dataSize = 0;
    std::int64_t data = findChunk(image, size, riffEnd, "data", &dataSize);
    if (data < 0) {
        e.outcome = Expected::NoData;
        return e;
    }
    e.outcome = Expected::Ready;
    e.dataOffset = data;
    const std::int64_t present = std::max<std::int64_t>(size - data, 0);
    e.dataSize =
        static_cast<std::uint32_t>(dataSize == 0 ? std::min<std::int64_t>(present, 0xFFFFFFFF)
                                                 : std::min<std::int64_t>(dataSize, present));
    return e;
}

// The script: the input's bytes read backwards from its end, over and over.
class Script {
  public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() {
        if (size_ == 0) return 0;
        std::uint8_t b = data_[size_ - 1 - (at_ % size_)];
        ++at_;
        return b;
    }
    std::uint32_t Word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | Byte();
        return w;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One memfd, rewritten for every input: a real regular file that never touches a disk.
int imageFile() {
    static int fd = [] {
        int f = memfd_create("brevitone-fuzz", MFD_CLOEXEC);
        if (f < 0) fault("memfd_create");
        return f;
    }();
    return fd;
}

std::u16string writeImage(const std::uint8_t* data, std::size_t size) {
    int fd = imageFile();
    if (ftruncate(fd, 0) != 0) fault("ftruncate");
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) fault("pwrite");
        done += static_cast<std::size_t>(n);
    }
    return kernel::FromUtf8("/proc/self/fd/" + std::to_string(fd));
}

struct Session {
    Session(const std::uint8_t* i, std::size_t size, std::u16string path)
        : image(i),
          imageSize(static_cast<std::int64_t>(size)),
          fileSize(imageSize),
          filePath(std::move(path)) {}

    const std::uint8_t* image;
    const std::int64_t imageSize;
    std::int64_t fileSize;  // the file's length: the image's until the script cuts it
    Expected expected;      // what the last Open had to find
    std::u16string filePath;
    WaveReader reader;
    bool open = false;           // a handle is open (Ready or NoData)
    bool ever = false;           // an Open reached the header
    bool onFile = false;         // the last Open was of the file, not the resource
    bool cut = false;            // the file was cut since the last Open of it
    bool gone = false;           // the cut took the data chunk's header
    bool ended = false;          // DataEndedEarly as it must read
    std::uint32_t position = 0;  // bytes of data delivered or skipped
    std::uint32_t lastSize = 0;  // GetDataSize as it must read

    void Open(bool fromFile) {
        HRESULT hr = reader.Open(fromFile ? filePath.c_str() : kResourceName);
        expected = model(image, fromFile ? fileSize : imageSize);
        ever = true;
        onFile = fromFile;
        cut = gone = ended = false;
        position = 0;
        switch (expected.outcome) {
            case Expected::Rejected:
                CHECK(hr == E_FAIL);
                CHECK(reader.GetFormat() == nullptr);
                open = false;
                break;
            case Expected::NoData:
                CHECK(hr == E_FAIL);
                open = true;
                break;
            case Expected::Ready:
                CHECK(hr == S_OK);
                lastSize = expected.dataSize;
                open = true;
                break;
        }
        CHECK(reader.GetDataSize() == lastSize);
        CHECK(reader.GetOpenFailure().empty() == (hr == S_OK));
        CHECK(!reader.DataEndedEarly());
        CheckFormat();
    }

    // Cuts the file under the reader; the bytes before the cut stay as they were.
    void Cut(std::uint32_t length) {
        const std::int64_t to = length % (fileSize + 1);
        if (ftruncate(imageFile(), static_cast<off_t>(to)) != 0) fault("ftruncate");
        fileSize = to;
        if (onFile) cut = true;
    }

    // A rewind or seek finds the data afresh: what is left of it after a cut.
    void Refind() {
        if (!cut || !Ready()) return;
        if (fileSize < expected.dataOffset) {
            gone = true;
            ended = ended || lastSize > 0;
            lastSize = 0;
            return;
        }
        const std::int64_t left = fileSize - expected.dataOffset;
        if (left < lastSize) {
            lastSize = static_cast<std::uint32_t>(left);
            ended = true;
        }
    }

    void CheckEnd() {
        CHECK(reader.DataEndedEarly() == ended);
        CHECK(reader.GetDataSize() == lastSize);
    }

    void CheckFormat() {
        const WAVEFORMATEX* f = reader.GetFormat();
        if (expected.outcome == Expected::Rejected || !ever) {
            CHECK(f == nullptr);
            return;
        }
        CHECK(f != nullptr);
        CHECK(f->nBlockAlign != 0);
        CHECK(sizeof(WAVEFORMATEX) + f->cbSize == expected.record.size());
        CHECK(std::memcmp(f, expected.record.data(), expected.record.size()) == 0);
    }

    std::uint32_t Frames() {
        const WAVEFORMATEX* f = reader.GetFormat();
        return f && f->nBlockAlign ? lastSize / f->nBlockAlign : 0;
    }

    bool Ready() const { return open && expected.outcome == Expected::Ready && !gone; }

    // Reads into a destination skew bytes into a guarded block: the copy must land at any
    // alignment and touch nothing but the bytes it delivers.
    void Read(std::uint32_t bytes, std::uint32_t skew) {
        std::vector<std::uint8_t> buf(skew + bytes + 16, 0xA5);
        DWORD got = 0xDEADBEEF;
        HRESULT hr = reader.Read(buf.data() + skew, bytes, &got);
        if (!open) {
            CHECK(hr == CO_E_NOTINITIALIZED);
            return;
        }
        if (!Ready()) {
            CHECK(hr == E_FAIL && got == 0);
            return;
        }
        CHECK(hr == S_OK);
        const std::uint32_t want = std::min(bytes, lastSize - position);
        // After a cut a Read may meet the end of the file: the data then ends there.
        CHECK(cut ? got <= want : got == want);
        CHECK(std::memcmp(buf.data() + skew, image + expected.dataOffset + position, got) == 0);
        for (std::size_t i = 0; i < skew; ++i) CHECK(buf[i] == 0xA5);
        for (std::size_t i = skew + got; i < buf.size(); ++i) CHECK(buf[i] == 0xA5);
        position += got;
        if (got < want) {
            lastSize = position;
            ended = true;
        }
        CheckEnd();
    }

    void Seek(std::uint32_t sample) {
        HRESULT hr = reader.SeekToSample(sample);
        if (!open) {
            CHECK(hr == CO_E_NOTINITIALIZED);
            return;
        }
        Refind();
        CheckEnd();
        if (!Ready()) {
            CHECK(hr == E_FAIL);
            return;
        }
        CHECK(hr == S_OK);
        std::uint64_t bytes = std::uint64_t{sample} * reader.GetFormat()->nBlockAlign;
        position = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, lastSize));
    }

    void Rewind() {
        HRESULT hr = reader.Rewind();
        if (!open) {
            CHECK(hr == CO_E_NOTINITIALIZED);
            return;
        }
        Refind();
        CheckEnd();
        CHECK(hr == (Ready() ? S_OK : E_FAIL));
        position = 0;
    }

    void Close() {
        CHECK(reader.Close() == S_OK);
        open = false;
        CheckEnd();
        CheckFormat();
    }

    // Reads what is left in odd-sized steps; the total is exactly what the model leaves.
    void Drain(Script& script) {
        if (!Ready()) return;
        for (int guard = 0; position < lastSize; ++guard) {
            CHECK(guard < 100000);
            Read((script.Byte() * 131u) | 1u, script.Byte() % 64);
        }
        Read(1, 0);
    }
};

const kernel::ModuleResource* resourceTable(const std::uint8_t* data, std::size_t size) {
    static kernel::ModuleResource entry;
    entry = {u"WAVE", kResourceName, data, static_cast<DWORD>(size)};
    return &entry;
}

}  // namespace

namespace fuzzcheck {

void CheckReaderOnImage(const std::uint8_t* data, std::size_t size) {
    kernel::SetModuleResourcesForTesting({resourceTable(data, size), 1});

    for (bool fromFile : {true, false}) {
        // Each session starts from the whole image: the last one may have cut the file.
        Session s{data, size, writeImage(data, size)};
        if (!fromFile && size == 0) {
            // A resource of size 0 is refused outright.
            CHECK(s.reader.Open(kResourceName) == E_FAIL);
            CHECK(s.reader.GetFormat() == nullptr);
            continue;
        }
        s.Open(fromFile);
        Script script(data, size);
        const int steps = script.Byte() % 24;
        for (int i = 0; i < steps; ++i) {
            std::uint8_t op = script.Byte();
            switch (op % 8) {
                case 0:
                case 1:
                case 2:
                    s.Read(op & 0x80 ? script.Word() % 200000 : script.Byte() | 1u,
                           script.Byte() % 64);
                    break;
                case 3:
                    s.Seek(op & 0x80 ? script.Word() : script.Byte());
                    break;
                case 4:  // around the last frame
                    s.Seek(s.Frames() + (op >> 6) - 1);
                    break;
                case 5:
                    s.Rewind();
                    break;
                case 6:
                    if (op & 0x80) {
                        s.Close();
                    } else {
                        s.Cut(script.Word());
                    }
                    break;
                case 7:
                    s.Open(op & 0x80 ? fromFile : !fromFile);
                    break;
            }
        }
        s.Drain(script);
    }
    kernel::SetModuleResourcesForTesting({});
}

}  // namespace fuzzcheck
