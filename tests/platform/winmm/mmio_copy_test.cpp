// The copy out of the I/O buffer delivers exactly its bytes at every distance between the
// two blocks modulo 4 KiB, the near ones that take the 64-byte path included.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/additions/additions.h"
#include "platform/winmm/mmio.h"

namespace {

TEST(MmioCopyOut, CopiesExactlyAtEveryGapAndLength) {
    std::vector<char> source(3 * 4096);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 + 3);
    std::vector<unsigned char> target(4 * 4096 + 256);
    const auto base = reinterpret_cast<std::uintptr_t>(source.data());
    for (std::size_t gap : {0u, 1u, 17u, 63u, 64u, 65u, 4095u}) {
        for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 1000u, 8192u}) {
            SCOPED_TRACE(testing::Message() << "gap " << gap << ", " << n << " bytes");
            // The destination's address is the source's plus gap, modulo 4 KiB.
            const auto t = reinterpret_cast<std::uintptr_t>(target.data()) + 64;
            const std::size_t skew = (base + gap - t) & 4095;
            unsigned char* to = target.data() + 64 + skew;
            ASSERT_EQ((reinterpret_cast<std::uintptr_t>(to) - base) & 4095, gap);
            std::fill(target.begin(), target.end(), 0xA5);
            mmioCopyOut(to, source.data(), n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(to[i], static_cast<unsigned char>(source[i]));
            EXPECT_EQ(to[n], 0xA5);
            EXPECT_EQ(to[-1], 0xA5);
        }
    }
}

}  // namespace
