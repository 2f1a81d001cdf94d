#include <cstdio>

#include "tests/audio/player_fixture.h"

namespace {

using PlayedPosition = PlayerTest;

TEST_F(PlayedPosition, FramesFromCursorAndCounters) {
    struct Case {
        DWORD rate;
        WORD channels, bits;
        DWORD n0, n1, cursorByte, expected;
        bool line;
    } cases[] = {
        {100, 2, 16, 0, 0, 200, 50, false},
        {100, 2, 16, 1, 1, 680, 171, true},  // p = 170 > T = 150
        {100, 2, 16, 2, 1, 640, 361, true},  // the larger counter stands in
        {100, 2, 16, 1, 1, 40, 210, true},   // p = 10 <= T
        {100, 2, 16, 1, 1, 600, 151, true},  // p = T, notification 1 already serviced
        {100, 2, 16, 2, 1, 600, 350, true},  // p = T, notification 1 not yet serviced
        {100, 2, 16, 1, 1, 560, 340, true},  // R <= p < T, notification 0 not yet serviced
        {100, 2, 16, 1, 1, 604, 152, true},  // p = T + 1
        {101, 1, 8, 1, 1, 0, 201, true},     // odd R: 2R - 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Start(PcmFormat(c.channels, c.rate, c.bits), 3);
        ClearLines();
        Peer().SetCounters(c.n0, c.n1);
        ASSERT_EQ(Peer().buffer()->SetCurrentPosition(c.cursorByte), DS_OK);
        EXPECT_EQ(player->GetSamplesPlayed(), c.expected);
        char line[64];
        std::snprintf(line, sizeof line, "Samples Played: %u \n", c.expected);
        EXPECT_EQ(Lines(), c.line ? std::vector<std::string>{line} : std::vector<std::string>{});
        player.reset();
    }
}

TEST_F(PlayedPosition, CountsThePlayedFramesWhilePlaying) {
    Start(SmallFormat(), 20);
    player->Play();
    // Read between the refill ticks, as the position timer does: within a frame of the truth
    // over several passes of the buffer.
    Run(250);
    for (DWORD ms = 250; ms < 9000; ms += 500) {
        Run(500);
        DWORD played = player->GetSamplesPlayed();
        DWORD expected = (ms + 500) / 10;
        EXPECT_NEAR(static_cast<double>(played), expected, 1.0) << ms;
        // Notification 1 (1.5 s into a pass) is serviced by 1.8 s: from then on the count
        // rests on the counters, not on the cursor alone.
        if (ms + 500 >= 1800) {
            EXPECT_GT(Peer().notify1(), 0u) << ms;
        }
    }
    player->Stop();
}

}  // namespace
