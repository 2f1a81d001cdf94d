// 24-bit streams reach SDL widened to 32 bits in the render itself: every sample as 0 and its
// three bytes, across the buffer's wrap and into the silence after a single pass.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dsound_fixture.h"
#include "platform/dsound/output.h"
#include "tests/support/held_device.h"

namespace {

using testsupport::Captured;
using testsupport::HeldBackend;

// Puts a held back-end in place of the virtual device, so that a test can take the render from
// captured and call it itself, one period at a time. The base TearDown still checks for leftovers
// and restores the SDL device.
class Widen24 : public VirtualDeviceTest {
  protected:
    void SetUp() override {
        VirtualDeviceTest::SetUp();
        // Has to follow the base SetUp, which selects the virtual device and would otherwise
        // replace this back-end.
        dsound::SetBackend(std::make_shared<HeldBackend>(captured));
    }
    std::shared_ptr<Captured> captured = std::make_shared<Captured>();
};

TEST_F(Widen24, EverySampleWidenedAcrossTheWrapAndIntoSilence) {
    for (bool looping : {true, false}) {
        SCOPED_TRACE(looping ? "looping" : "once");
        const WAVEFORMATEX f = PcmFormat(3, 8000, 24);  // 9-byte frames
        const DWORD frames = 1000;
        MakeBuffer(f, frames * f.nBlockAlign);
        const std::vector<BYTE> data = testsupport::Pattern(frames * f.nBlockAlign);
        Write(0, data);
        ASSERT_TRUE(captured->render.CanWiden());
        ASSERT_EQ(buffer->Play(0, 0, looping ? DSBPLAY_LOOPING : 0), DS_OK);

        // Periods of odd lengths, 2.5 passes of the buffer in all.
        const DWORD outFrame = f.nChannels * 4;
        std::size_t played = 0;  // frames
        // The 700-frame period starts at frame 376 and crosses the end at 1000; the 1023-frame one
        // starts at 1077 and crosses 2000.
        for (DWORD period : {1u, 5u, 37u, 333u, 700u, 1u, 1023u, 400u}) {
            // The 16 extra bytes keep 0xEE unless the render writes past its period.
            std::vector<BYTE> stream(std::size_t{period} * outFrame + 16, 0xEE);
            dsound::detail::RenderSdlPeriod(captured->render, true, outFrame, stream.data(),
                                            std::size_t{period} * outFrame);
            for (std::size_t i = 0; i < std::size_t{period} * f.nChannels; ++i) {
                const std::size_t frame = played + i / f.nChannels;
                BYTE want[4] = {0, 0, 0, 0};
                if (looping || frame < frames) {
                    // Source position in whole frames and then channels: frame 1003, channel 2 is
                    // at 3 * 9 + 2 * 3 = byte 33.
                    const BYTE* s =
                        data.data() + (frame % frames) * f.nBlockAlign + (i % f.nChannels) * 3;
                    // With the low byte first, a leading 0 puts the 24-bit sample in the top three
                    // bytes, so full scale stays full scale.
                    std::memcpy(want + 1, s, 3);
                }
                ASSERT_EQ(std::memcmp(stream.data() + i * 4, want, 4), 0)
                    << "sample " << i << " of the period from frame " << played;
            }
            for (std::size_t i = std::size_t{period} * outFrame; i < stream.size(); ++i)
                ASSERT_EQ(stream[i], 0xEE) << "written past the period";
            played += period;
        }
        DWORD cursor = 0;
        buffer->GetCurrentPosition(&cursor, nullptr);
        // After 2500 frames a looping buffer is at 500 * 9 = byte 4500; a single pass has ended
        // and gone back to 0.
        EXPECT_EQ(cursor, looping ? (played % frames) * f.nBlockAlign : 0u);
        // Both must be released before the second round, where MakeBuffer overwrites the pointers.
        buffer->Release();
        buffer = nullptr;
        ds->Release();
        ds = nullptr;
    }
}

TEST(WidenCopy, EveryCountFromTheEndOfItsSource) {
    for (std::size_t samples = 0; samples <= 80; ++samples) {
        SCOPED_TRACE(samples);
        // Exactly the samples' bytes, so that a read past them is a fault under ASan.
        std::vector<BYTE> from = testsupport::Pattern(samples * 3);
        // Four guard bytes lie on each side of the output, which starts at offset 4.
        std::vector<BYTE> to(samples * 4 + 8, 0xEE);
        // With no samples the source is empty and its pointer may be null, so nothing may be read,
        // and the guards must stay intact.
        dsound::detail::WidenCopy(to.data() + 4, from.data(), samples);
        for (std::size_t i = 0; i < samples; ++i) {
            const BYTE want[4] = {0, from[i * 3], from[i * 3 + 1], from[i * 3 + 2]};
            ASSERT_EQ(std::memcmp(to.data() + 4 + i * 4, want, 4), 0) << "sample " << i;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(to[i], 0xEE);
            EXPECT_EQ(to[to.size() - 1 - i], 0xEE);
        }
    }
}

}  // namespace
