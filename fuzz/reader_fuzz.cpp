// libFuzzer entry point: every input is a WAV file image.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzcheck::CheckReaderOnImage(data, size);
    return 0;
}
