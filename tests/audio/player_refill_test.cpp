/*
 * Checks how the player fills its looping two-second buffer, by comparing raw buffer bytes with
 * what the supplier delivered. Play prefills the first second; after that, a timer tick that finds
 * a notification signalled refills the half already played. The tests move the simulated device
 * and clock by hand, so the state between a notification and the tick that services it can be
 * inspected.
 */
#include "tests/audio/player_fixture.h"

namespace {

using PlayerRefill = PlayerTest;

// The caller keeps from + n within v.size(); nothing here checks it.
std::vector<BYTE> Slice(const std::vector<BYTE>& v, std::size_t from, std::size_t n) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from),
            v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

TEST_F(PlayerRefill, ShortPrefillWritesOnlyWhatWasDelivered) {
    Start(SmallFormat(), 0.25);  // 25 frames = 100 bytes
    // Mark the buffer so that bytes the prefill does not write show.
    void* p;
    DWORD n;
    ASSERT_EQ(Peer().buffer()->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memset(p, 0x55, n);
    Peer().buffer()->Unlock(p, n, nullptr, 0);

    player->Play();
    std::vector<BYTE> bytes = BufferBytes();
    EXPECT_EQ(Slice(bytes, 0, 100), source.data);
    EXPECT_EQ(Slice(bytes, 100, 700), std::vector<BYTE>(700, 0x55));
    player->Stop();
}

TEST_F(PlayerRefill, TheEndOfTheDataIsPaddedWithSilence) {
    for (WORD bits : {8, 16}) {
        SCOPED_TRACE(bits);
        Start(PcmFormat(1, 100, bits), 1.5);
        // One second is half the buffer. At 8 bits a = 100: the prefill takes bytes 0-99, the
        // refill gets the remaining 50 at 100-149 and pads 150-199.
        const std::size_t a = fmt.nAvgBytesPerSec;
        player->Play();
        Run(600);  // notification 0 at 0.5 s, serviced at 0.6 s
        ASSERT_EQ(Peer().notify0(), 1u);
        std::vector<BYTE> bytes = BufferBytes();
        EXPECT_EQ(Slice(bytes, a, a / 2), Slice(source.data, a, a / 2));
        EXPECT_EQ(Slice(bytes, a + a / 2, a / 2), std::vector<BYTE>(a / 2, Silence()));

        Run(1200);  // notification 1 at 1.5 s, serviced at 1.8 s: nothing left
        ASSERT_EQ(Peer().notify1(), 1u);
        EXPECT_EQ(Slice(BufferBytes(), 0, a), std::vector<BYTE>(a, Silence()));
        Run(3000);
        // 4.8 s have run, and notification 0 falls at 0.5, 2.5 and 4.5 s.
        EXPECT_EQ(Peer().notify0(), 3u) << "the buffer keeps looping and counting";
        player->Stop();
        player.reset();
        device->ClearRecorded();
    }
}

TEST_F(PlayerRefill, BothEventsAtOnePollAreServicedOneByOne) {
    Start(SmallFormat(), 10);
    player->Play();
    // 160 frames of 4 bytes reach byte 640, beyond the offsets 199 and 599.
    device->Consume(160);  // past both offsets, no tick yet
    winmm::AdvanceClock(300);
    EXPECT_EQ(Peer().notify0(), 1u);
    EXPECT_EQ(Peer().notify1(), 0u);
    winmm::AdvanceClock(300);
    EXPECT_EQ(Peer().notify0(), 1u);
    EXPECT_EQ(Peer().notify1(), 1u);
    winmm::AdvanceClock(300);
    EXPECT_EQ(source.calls(), 3u) << "prefill and two refills";
    player->Stop();
}

TEST_F(PlayerRefill, FailedRefillLockKeepsTheHalfAndSkipsTheSupplier) {
    Start(SmallFormat(), 10);
    player->Play();
    Run(550);
    std::vector<BYTE> before = BufferBytes();
    dsound::FailNext(dsound::Step::Lock);
    winmm::AdvanceClock(50);  // the tick at 0.6 s services notification 0
    ExpectReported("Lock DirectSoundBuffer Failed!");
    EXPECT_EQ(Peer().notify0(), 1u);
    // The refill locks before it asks the supplier, so a failed lock uses up no sound. The prefill
    // asks first.
    EXPECT_EQ(source.calls(), 1u);
    EXPECT_EQ(BufferBytes(), before);
    player->Stop();
}

TEST_F(PlayerRefill, FailedPrefillLockStartsNothing) {
    Start(SmallFormat(), 10);
    dsound::FailNext(dsound::Step::Lock);
    player->Play();
    ExpectReported("Lock DirectSoundBuffer Failed!");
    EXPECT_EQ(source.calls(), 1u) << "the second was taken before the lock";
    EXPECT_FALSE(device->Running());
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
}

}  // namespace
