// Opens the same bytes as a file or as a memory block, so every mmio test runs on both.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/winmm/mmio.h"
#include "tests/support/riff_builder.h"

// Picks the branch of Opened's constructor; as a test parameter, each value becomes one run.
enum class Source { File, Memory };

// GoogleTest builds the test's name from this, so the result must hold only letters, digits and
// underscores.
inline std::string SourceName(const testing::TestParamInfo<Source>& info) {
    return info.param == Source::File ? "File" : "Memory";
}

class Opened {
  public:
    // The bytes are copied because the memory branch hands bytes_.data() to mmio, and that block
    // must last as long as the handle. The buffer argument affects files only.
    Opened(const testsupport::Bytes& bytes, Source source, LONG buffer = 0) : bytes_(bytes) {
        MMIOINFO info{};
        if (source == Source::File) {
            file_ = std::make_unique<testsupport::TempFile>(bytes_);
            info.cchBuffer = buffer;
            handle_ = mmioOpenW(file_->Path().data(), &info, MMIO_ALLOCBUF | MMIO_READ);
        } else {
            info.fccIOProc = FOURCC_MEM;
            info.cchBuffer = static_cast<LONG>(bytes_.size());
            info.pchBuffer = reinterpret_cast<HPSTR>(bytes_.data());
            handle_ = mmioOpenW(nullptr, &info, MMIO_ALLOCBUF | MMIO_READ);
        }
    }
    ~Opened() {
        // This runs before the members are destroyed, so the file and the bytes still exist while
        // the handle closes.
        if (handle_) mmioClose(handle_, 0);
    }
    // A copy would close the same handle twice.
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    HMMIO get() const { return handle_; }

  private:
    testsupport::Bytes bytes_;
    std::unique_ptr<testsupport::TempFile> file_;
    HMMIO handle_ = nullptr;
};
