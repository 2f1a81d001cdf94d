/*
 * Checks that Play, Pause and Stop keep the sound, the refill timer and the played count in step.
 * Pause keeps the buffer, cursor and counts so that Play can go on without a fill, while Stop
 * clears them and makes the next Play prefill again. The tests compare what the simulated device
 * recorded with the supplier's data.
 */
#include "tests/audio/player_fixture.h"

namespace {

using PlayerTransport = PlayerTest;

// Pause at various points (before notification 0 is signalled, signalled but not serviced,
// serviced, late in the first pass, in a later pass), wait, resume: nothing lost or repeated.
TEST_F(PlayerTransport, PauseThenPlayResumesExactly) {
    // Notification 0 falls at 0.5 s and is serviced by the 0.6 s tick, so 550 and 650 lie on
    // either side of that refill. 4550 is 0.55 s into the third pass of the 2 s buffer.
    for (DWORD pauseAt : {250u, 550u, 650u, 1250u, 1850u, 4550u}) {
        SCOPED_TRACE(pauseAt);
        // 8.3 s is no whole number of seconds, so the last delivery is a partial one of 30 frames.
        Start(SmallFormat(), 8.3);
        player->Play();
        Run(pauseAt);
        std::size_t calls = source.calls();
        DWORD n0 = Peer().notify0(), n1 = Peer().notify1();
        player->Pause();
        EXPECT_EQ(winmm::LiveTimerCount(), 0u);
        Run(700);  // paused: the device consumes nothing and no refill runs
        EXPECT_EQ(Peer().notify0(), n0);
        EXPECT_EQ(Peer().notify1(), n1);
        player->Play();
        EXPECT_EQ(source.calls(), calls) << "no fill on resume";
        Run(12000);
        ExpectSourceThenSilence(400);
        player->Stop();
        player.reset();
        device->ClearRecorded();
    }
}

TEST_F(PlayerTransport, PlayWhilePlayingIsANoOp) {
    Start(SmallFormat(), 6);
    player->Play();
    Run(250);
    player->Play();
    EXPECT_EQ(source.calls(), 1u);
    EXPECT_EQ(winmm::LiveTimerCount(), 1u);
    Run(900);
    player->Play();
    Run(8000);
    EXPECT_EQ(winmm::LiveTimerCount(), 1u);
    ExpectSourceThenSilence(400);
    player->Stop();
}

TEST_F(PlayerTransport, StopSilencesRewindsAndThePlayedCountStartsAgain) {
    // Silence is 0x80 in unsigned 8-bit PCM but 0 in 16-bit, so both widths are needed to check
    // the clearing.
    for (WORD bits : {8, 16}) {
        SCOPED_TRACE(bits);
        Start(PcmFormat(2, 100, bits), 10);
        player->Play();
        Run(2500);
        // The buffer holds 200 frames, so a larger count must include the finished first pass and
        // not just the cursor.
        EXPECT_GT(player->GetSamplesPlayed(), 200u);
        player->Stop();
        EXPECT_EQ(winmm::LiveTimerCount(), 0u);
        EXPECT_FALSE(device->Running());
        dsound::BufferState s = dsound::Inspect(Peer().buffer());
        EXPECT_EQ(s.cursor, 0u);
        EXPECT_EQ(s.bytes, std::vector<BYTE>(s.size, Silence()));
        EXPECT_EQ(Peer().notify0(), 0u);
        EXPECT_EQ(Peer().notify1(), 0u);
        EXPECT_EQ(player->GetSamplesPlayed(), 0u);

        // Play again: a prefill of the next second into the cleared buffer, from byte 0.
        std::size_t next = source.next;
        std::size_t calls = source.calls();
        // Drops the first run's sound, so that the recording compared below starts at the second
        // Play.
        device->ClearRecorded();
        player->Play();
        EXPECT_EQ(source.calls(), calls + 1);
        Run(1000);
        std::vector<BYTE> rec = device->Recorded();
        ASSERT_EQ(rec.size(), fmt.nAvgBytesPerSec);
        EXPECT_TRUE(std::equal(rec.begin(), rec.end(),
                               source.data.begin() + static_cast<std::ptrdiff_t>(next)));
        EXPECT_EQ(player->GetSamplesPlayed(), 100u);
        player->Stop();
        player.reset();
        device->ClearRecorded();
    }
}

TEST_F(PlayerTransport, FailedStopLockHaltsButKeepsEverything) {
    Start(SmallFormat(), 10);
    player->Play();
    Run(2000);
    std::vector<BYTE> before = BufferBytes();
    DWORD played = player->GetSamplesPlayed();
    // Armed only now, because the prefill and the refills lock the buffer too and would use up the
    // failure.
    dsound::FailNext(dsound::Step::Lock);
    ClearLines();
    player->Stop();
    ExpectReported("Lock entirebuffer failed! Stop Failed!");
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    EXPECT_FALSE(device->Running());
    EXPECT_EQ(BufferBytes(), before);
    // Only a Stop that could clear the buffer resets the count.
    EXPECT_EQ(player->GetSamplesPlayed(), played);
    player->Stop();
}

}  // namespace
