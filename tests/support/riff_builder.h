// Builds RIFF images byte by byte for tests: chunks in any order, odd sizes with or without
// their pad byte, size fields that lie, wrong ids, and truncation; plus WAV files and
// temporary files to open them from.
//
//   auto wav = testsupport::MakeWav(testsupport::PcmFormat(2, 44100, 16), samples);
//   auto odd = testsupport::Riff().Add("JUNK", Bytes(3)).Add("fmt ", fmt).Add("data", s).Build();
//   testsupport::TempFile file(wav);   // file.Path() is a wide path for mmioOpenW / Open
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/additions/additions.h"
#include "tests/support/samples.h"

namespace testsupport {

inline void PutU16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void PutId(Bytes& out, std::string_view id) {
    for (std::size_t i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(i < id.size() ? id[i] : ' '));
}

inline void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// A chunk: id, size field (the body's size unless given), body, and a pad byte after an odd
// body unless pad is false.
inline Bytes Chunk(std::string_view id, const Bytes& body, bool pad = true) {
    Bytes out;
    PutId(out, id);
    PutU32(out, static_cast<std::uint32_t>(body.size()));
    Append(out, body);
    if (pad && (body.size() & 1)) out.push_back(0);
    return out;
}

inline Bytes ChunkWithSize(std::string_view id, std::uint32_t sizeField, const Bytes& body) {
    Bytes out;
    PutId(out, id);
    PutU32(out, sizeField);
    Append(out, body);
    return out;
}

// A RIFF image: "RIFF", its size (4 + the bytes that follow the form type, unless set), the
// form type, then whatever was added, in order.
class Riff {
  public:
    explicit Riff(std::string_view form = "WAVE") : form_(form) {}
    Riff& Add(std::string_view id, const Bytes& body, bool pad = true) {
        Append(body_, Chunk(id, body, pad));
        return *this;
    }
    Riff& AddRaw(const Bytes& bytes) {
        Append(body_, bytes);
        return *this;
    }
    Riff& Id(std::string_view id) {
        id_ = id;
        return *this;
    }
    Riff& Size(std::uint32_t size) {
        size_ = size;
        sizeSet_ = true;
        return *this;
    }
    Bytes Build() const {
        Bytes out;
        PutId(out, id_);
        PutU32(out, sizeSet_ ? size_ : static_cast<std::uint32_t>(4 + body_.size()));
        PutId(out, form_);
        Append(out, body_);
        return out;
    }

  private:
    std::string id_ = "RIFF";
    std::string form_;
    Bytes body_;
    std::uint32_t size_ = 0;
    bool sizeSet_ = false;
};

// The "fmt " body for a record: 16 bytes for PCM, else 18 + cbSize bytes (the record must
// hold that many, as a WAVEFORMATEXTENSIBLE's Format does).
inline Bytes FmtBody(const WAVEFORMATEX& format) {
    std::size_t size = format.wFormatTag == WAVE_FORMAT_PCM ? 16 : 18 + format.cbSize;
    const auto* p = reinterpret_cast<const std::uint8_t*>(&format);
    return Bytes(p, p + size);
}

// A WAV file as common tools write it: "fmt " then "data".
inline Bytes MakeWav(const WAVEFORMATEX& format, const Bytes& samples) {
    return Riff().Add("fmt ", FmtBody(format)).Add("data", samples).Build();
}

// Writes an image to a fresh file under the temporary directory; removed on destruction.
class TempFile {
  public:
    explicit TempFile(const Bytes& bytes, std::string_view suffix = ".wav") {
        namespace fs = std::filesystem;
        // Unique across the test processes that run at once, and within this one.
        static const unsigned process = std::random_device{}();
        static std::atomic<unsigned> serial{0};
        for (unsigned attempt = 0;; ++attempt) {
            const std::string name = "brevitone-" + std::to_string(process) + "-" +
                                     std::to_string(serial++) + std::string(suffix);
            path_ = fs::temp_directory_path() / name;
            if (!fs::exists(path_)) break;
            if (attempt > 100) throw std::runtime_error("no free temporary name");
        }
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + Utf8Path());
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& FsPath() const { return path_; }
    std::string Utf8Path() const {
        const auto u8 = path_.u8string();
        return std::string(u8.begin(), u8.end());
    }
    // The path for mmioOpenW and WaveReader::Open.
    WideString Path() const { return WideFromUtf8(Utf8Path()); }

  private:
    std::filesystem::path path_;
};

// The file made `size` bytes long (a sparse extension where the file system has them); false
// when it cannot be.
inline bool ResizeFile(const TempFile& file, std::uint64_t size) {
    std::error_code failed;
    std::filesystem::resize_file(file.FsPath(), size, failed);
    return !failed;
}

// `bytes` written over the file at `offset`, the rest left as it is; false when they cannot be.
inline bool WriteAt(const TempFile& file, std::uint64_t offset, const Bytes& bytes) {
    std::fstream out(file.FsPath(), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// The file's bytes replaced in place, as `cp other file` does: same file, new contents.
inline bool Rewrite(const TempFile& file, const Bytes& bytes) {
    std::ofstream out(file.FsPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace testsupport
