// Runs the WAV reader over one arbitrary byte image, as a file and as a module resource, and
// aborts with a message on the first result, record or byte that the accepted layout does
// not allow.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzcheck {

void CheckReaderOnImage(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzcheck
