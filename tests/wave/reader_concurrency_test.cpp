// Refills read on the timer thread while the window thread seeks, rewinds and re-opens:
// every Read still delivers one unbroken run of the file's frames.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"

namespace {

using namespace testsupport;

TEST(ReaderConcurrency, ReadsStayWholeWhileAnotherThreadSeeks) {
    constexpr DWORD kFrames = 100000;
    Bytes s;
    // Each 4-byte frame holds its own index, so frames that belong together differ by exactly 1.
    for (DWORD i = 0; i < kFrames; ++i) PutU32(s, i);
    TempFile file(MakeWav(PcmFormat(1, 8000, 32), s));
    WaveReader reader;
    ASSERT_EQ(reader.Open(file.Path().c_str()), S_OK);

    std::atomic<bool> stop{false};
    std::atomic<int> broken{0};
    std::atomic<int> reads{0};
    std::thread timer([&] {
        Bytes buf(4 * 997);
        while (!stop.load()) {
            DWORD got = 0;
            // The result isn't checked: got starts at 0, so a read that delivers nothing has no
            // frames to compare.
            reader.Read(buf.data(), static_cast<DWORD>(buf.size()), &got);
            if (got % 4 != 0) ++broken;
            // Frames are compared within one buffer only, since a seek between two reads may move
            // the position.
            for (DWORD i = 4; i + 4 <= got; i += 4) {
                DWORD prev, cur;
                std::memcpy(&prev, buf.data() + i - 4, 4);
                std::memcpy(&cur, buf.data() + i, 4);
                if (cur != prev + 1) ++broken;
            }
            ++reads;
        }
    });
    for (DWORD i = 0; i < 3000; ++i) {
        switch (i % 3) {
            case 0:
                // The product spreads the targets over the file: i = 15 gives 118785, so frame
                // 18785.
                reader.SeekToSample((i * 7919) % kFrames);
                break;
            case 1:
                reader.Rewind();
                break;
            default:
                // This re-opens at i = 2, 32, 62 and so on, 100 times in all.
                if (i % 30 == 2) reader.Open(file.Path().c_str());
                reader.GetDataSize();
                reader.GetFormat();
        }
    }
    while (reads.load() < 100) std::this_thread::yield();
    // The timer thread has made at least 100 reads by now. The join lets its last pass finish
    // before the count is judged.
    stop = true;
    timer.join();
    EXPECT_EQ(broken.load(), 0);
}

}  // namespace
