/*
 * Exercises Lock and Unlock on a secondary buffer: how a byte range splits into two regions, which
 * bytes reach the buffer and when, and which calls are refused. The tests build their buffer with
 * MakeBuffer, fill it through Write or a direct Lock, and compare it with the bytes
 * dsound::Inspect reports. A successful Lock has to be closed by Unlock before the next one,
 * because a second Lock is refused while one is open.
 */
#include <cstring>
#include <numeric>

#include "tests/platform/dsound/dsound_fixture.h"

namespace {

using BufferLock = VirtualDeviceTest;

TEST_F(BufferLock, RegionsWrapPastTheEndIntoASecondRegion) {
    MakeBuffer(PcmFormat(1, 100, 8), 10);
    struct Case {
        // first and second are the expected region sizes: offset 6 with 7 bytes gives 10 - 6 = 4
        // up to the end and 7 - 4 = 3 from the start.
        DWORD offset, bytes, first, second;
    } cases[] = {{0, 10, 10, 0}, {2, 5, 5, 0}, {6, 4, 4, 0}, {6, 7, 4, 3}, {9, 10, 1, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " bytes " << c.bytes);
        void* p1 = nullptr;
        // Non-null at first, so the check below proves that Lock itself clears the pointer when
        // the range does not wrap.
        void* p2 = reinterpret_cast<void*>(1);
        DWORD n1 = 99, n2 = 99;
        ASSERT_EQ(buffer->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
        EXPECT_EQ(n1, c.first);
        EXPECT_EQ(n2, c.second);
        EXPECT_EQ(p2 == nullptr, c.second == 0);
        ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
    }
}

TEST_F(BufferLock, UnlockCommitsBothRegionsAndKeepsUnwrittenBytes) {
    MakeBuffer(PcmFormat(1, 100, 16), 8);
    Write(0, {1, 2, 3, 4, 5, 6, 7, 8});
    // Wraps at byte 8: 16 and 17 land at 6 and 7, then 10 and 11 at 0 and 1.
    Write(6, {16, 17, 10, 11});
    EXPECT_EQ(dsound::Inspect(buffer).bytes, (std::vector<BYTE>{10, 11, 3, 4, 5, 6, 16, 17}));

    // Only what Unlock is told about is committed; the rest keeps the old bytes.
    void* p1;
    DWORD n1;
    ASSERT_EQ(buffer->Lock(2, 4, &p1, &n1, nullptr, nullptr, 0), DS_OK);
    std::memset(p1, 0xEE, n1);
    EXPECT_EQ(dsound::Inspect(buffer).bytes[2], 3) << "nothing plays before Unlock";
    ASSERT_EQ(buffer->Unlock(p1, 2, nullptr, 0), DS_OK);
    EXPECT_EQ(dsound::Inspect(buffer).bytes, (std::vector<BYTE>{10, 11, 0xEE, 0xEE, 5, 6, 16, 17}));
}

TEST_F(BufferLock, ALockShowsTheBufferNotWhatAnEarlierLockLeftUncommitted) {
    MakeBuffer(PcmFormat(1, 100, 16), 8);
    Write(0, {1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        DWORD offset, bytes, commit1, commit2;
    } cases[] = {{2, 4, 2, 0}, {2, 4, 0, 0}, {6, 4, 2, 0}, {6, 4, 0, 1}, {6, 4, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "offset " << c.offset << " commit " << c.commit1 << "+" << c.commit2);
        void* p1;
        void* p2;
        DWORD n1, n2;
        ASSERT_EQ(buffer->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
        std::memset(p1, 0xEE, n1);
        if (p2) std::memset(p2, 0xEE, n2);
        // The case {6, 4, 0, 1} commits nothing at 6 and 7 but one byte at 0, so each region's
        // count must be honoured on its own.
        ASSERT_EQ(buffer->Unlock(p1, c.commit1, c.commit2 ? p2 : nullptr, c.commit2), DS_OK);

        const std::vector<BYTE> played = dsound::Inspect(buffer).bytes;
        ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        const BYTE* seen = static_cast<const BYTE*>(p1);
        EXPECT_EQ(std::vector<BYTE>(seen, seen + n1), played);
        ASSERT_EQ(buffer->Unlock(p1, 0, nullptr, 0), DS_OK);
        // Restores the ramp, since a case leaves 0xEE in whatever it committed.
        Write(0, {1, 2, 3, 4, 5, 6, 7, 8});
    }
}

TEST_F(BufferLock, EntireBufferIsOneRegionWhateverTheRange) {
    MakeBuffer(PcmFormat(2, 100, 16), 400);
    void* p1;
    DWORD n1;
    ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(n1, 400u);
    ASSERT_EQ(buffer->Unlock(p1, n1, nullptr, 0), DS_OK);
}

TEST_F(BufferLock, RefusesBadRangesAndASecondLock) {
    MakeBuffer(PcmFormat(1, 100, 8), 10);
    void* p1;
    void* p2;
    DWORD n1, n2;
    EXPECT_LT(buffer->Lock(10, 1, &p1, &n1, &p2, &n2, 0), 0) << "offset past the end";
    EXPECT_LT(buffer->Lock(0, 11, &p1, &n1, &p2, &n2, 0), 0) << "more than the buffer";
    EXPECT_LT(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, 0), 0) << "nothing";
    EXPECT_LT(buffer->Lock(8, 4, &p1, &n1, nullptr, nullptr, 0), 0) << "wraps, no second region";
    ASSERT_EQ(buffer->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_LT(buffer->Lock(5, 4, &p1, &n1, &p2, &n2, 0), 0) << "already locked";
    // The refusal must leave the lock open, or the correct Unlock after it would fail.
    EXPECT_LT(buffer->Unlock(static_cast<BYTE*>(p1) + 1, n1, nullptr, 0), 0) << "foreign region";
    ASSERT_EQ(buffer->Unlock(p1, n1, nullptr, 0), DS_OK);
    EXPECT_LT(buffer->Unlock(p1, n1, nullptr, 0), 0) << "not locked";
}

TEST_F(BufferLock, NewBuffersHoldSilence) {
    MakeBuffer(PcmFormat(1, 100, 8), 8);
    // Unsigned 8-bit samples rest at 0x80, signed 16-bit samples at 0.
    EXPECT_EQ(dsound::Inspect(buffer).bytes, std::vector<BYTE>(8, 0x80));
    // MakeBuffer overwrites both pointers, so the old references must go first or TearDown would
    // count leftover objects.
    buffer->Release();
    buffer = nullptr;
    ds->Release();
    ds = nullptr;
    MakeBuffer(PcmFormat(1, 100, 16), 8);
    EXPECT_EQ(dsound::Inspect(buffer).bytes, std::vector<BYTE>(8, 0x00));
}

}  // namespace
